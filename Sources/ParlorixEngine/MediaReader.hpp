// How the engine reads media: speech to text for a voice message or audio
// file, and the text in a photo. The reader keeps no state between calls and
// may be called from several engine tasks at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace parlorix {

struct MediaReading {
  std::string text;
  // The language the text was read in, when the reader knows it (BCP 47).
  std::optional<std::string> language;
  friend bool operator==(const MediaReading&, const MediaReading&) = default;
};

// Every failure the reader detects itself; `description` is shown to people
// and agents as it stands.
class MediaReaderError : public std::exception {
 public:
  explicit MediaReaderError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const MediaReaderError& a, const MediaReaderError& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
};

class MediaReader {
 public:
  virtual ~MediaReader() = default;

  // Speech to text of an audio file. `language` is a locale identifier; none
  // means the user's own. Throws MediaReaderError, or the error of reading
  // the file as it came.
  virtual boost::asio::awaitable<MediaReading> transcribe(std::filesystem::path audio,
                                                          std::optional<std::string> mimeType,
                                                          std::optional<std::string> language) = 0;

  // The text in an image, one line per recognised line; empty when there is
  // none. `language` is a locale identifier, as for transcribe. Throws the
  // recogniser's error as it came.
  virtual boost::asio::awaitable<MediaReading> readText(std::filesystem::path image,
                                                        std::optional<std::string> mimeType,
                                                        std::optional<std::string> language) = 0;
};

}  // namespace parlorix
