// The application's media reader, on the computer's own recognisers only:
// pocketsphinx for speech (audio never leaves the computer), libopus for
// voice messages in Ogg Opus, and Tesseract for the text in images.
//
// Recognition and decoding block, so they run on the reader's own small
// thread pool and are awaited; the awaiting coroutine resumes on its own
// executor. Cancelling it while speech is being recognised stops the
// recogniser, and the call then fails. Nothing is kept between calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixEngine/MediaReader.hpp"
#include "ParlorixPlatform/media/SpeechRecognizer.hpp"

namespace parlorix {

class SystemMediaReader final : public MediaReader {
 public:
  // `speechModels`: the folder of the recogniser's language models.
  explicit SystemMediaReader(
      std::filesystem::path speechModels = platform::SpeechRecognizer::standardModels);
  // Waits for the recognitions still running.
  ~SystemMediaReader() override;

  boost::asio::awaitable<MediaReading> transcribe(std::filesystem::path audio,
                                                  std::optional<std::string> mimeType,
                                                  std::optional<std::string> language) override;
  // Reads in the language's Tesseract data where it is installed, else in
  // English (none: the user's own language).
  boost::asio::awaitable<MediaReading> readText(std::filesystem::path image,
                                                std::optional<std::string> mimeType,
                                                std::optional<std::string> language) override;

  // True when the MIME type begins with "audio/ogg" (any case), else when the
  // file starts with "OggS"; a file that can't be read is not Ogg.
  static bool isOgg(const std::filesystem::path& file, const std::optional<std::string>& mimeType);
  // The Opus audio of an Ogg file as mono 48 kHz buffers of at most one second
  // each, after the stream's pre-skip, handed to `buffer` in order as each is
  // decoded. The whole file is checked first, so nothing reaches `buffer`
  // from a file whose container, headers or length are refused. Blocks.
  // Throws MediaReaderError, or std::runtime_error when the file can't be
  // read; what `buffer` throws passes through.
  static void decodeOggOpus(const std::filesystem::path& file,
                            const platform::SpeechRequest::Sink& buffer);

 private:
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> blocking(Work work);
  boost::asio::awaitable<std::string> recognize(
      platform::SpeechRequest request,
      std::shared_ptr<const platform::SpeechRecognizer> recognizer);

  std::filesystem::path speechModels_;
  boost::asio::thread_pool pool_;
};

}  // namespace parlorix
