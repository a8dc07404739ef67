// One file from this computer that is to be sent on WhatsApp: what kind of
// message it becomes, where it lies, and what the recipient sees of it. Its
// JSON form is stored inside scheduled messages. The same record holds the
// file-name rules the engine follows whenever it writes WhatsApp media to
// disk. Everything here may be used from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ParlorixCore/MessageKind.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

struct OutgoingFile {
  // An image, video, audio, voice or document.
  MessageKind kind;
  // Absolute and standardised.
  std::string path;
  std::string fileName;
  std::string mimeType;
  std::int64_t size = 0;
  std::optional<std::int64_t> width = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  std::optional<std::int64_t> seconds = std::nullopt;

  friend bool operator==(const OutgoingFile&, const OutgoingFile&) = default;

  // The largest file WhatsApp takes from us: 100 MB.
  static constexpr std::int64_t maximumSize = 104857600;

  struct Type {
    MessageKind kind;
    std::string mimeType;
  };
  // Lower-case extension without the dot to the message kind and MIME type.
  static const std::map<std::string, Type>& types();

  // Checks that the file at the path can be sent and describes it. A path
  // starting with "~/" is taken from the home folder. Throws E_FILE with the
  // reason; never reads the file's contents.
  static boost::asio::awaitable<OutgoingFile> describe(std::string path, bool asDocument);

  // The extension (without the dot) for a received message's MIME type,
  // compared exactly; "bin" when unknown ("webp" for stickers).
  static std::string fileExtension(const std::optional<std::string>& mimeType,
                                   const MessageKind& kind);
  // "WhatsApp <kind> <first 8 characters of the id>.<extension>".
  static std::string defaultName(const MessageKind& kind,
                                 const std::optional<std::string>& mimeType, const std::string& id);
  // A file name received from outside, reduced to one harmless path
  // component; none when nothing of it survives.
  static std::optional<std::string> safeName(const std::optional<std::string>& name);
  // The path itself when nothing lies there, else the first free
  // "<stem> <n>.<extension>" for n = 2, 3, ... in the same folder.
  static std::filesystem::path unique(const std::filesystem::path& path);
  // The same, also passing over the names `alsoTaken` holds.
  static std::filesystem::path unique(
      const std::filesystem::path& path,
      const std::function<bool(const std::filesystem::path&)>& alsoTaken);
};
BOOST_DESCRIBE_STRUCT(OutgoingFile, (),
                      (kind, path, fileName, mimeType, size, width, height, seconds))

}  // namespace parlorix
