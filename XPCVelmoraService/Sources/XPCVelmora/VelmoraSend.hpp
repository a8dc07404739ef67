// A file sent through the WhatsApp service (coding rules in
// ParlorixRecords/Wire.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ParlorixRecords/Wire.hpp"

namespace parlorix {

// A local file to send; the service reads it from `path`.
struct VelmoraOutgoingFile {
  // Coded as its name, compared exactly.
  enum class Kind { image, video, audio, voice, document };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, image, video, audio, voice, document)

  static std::optional<Kind> kindFromText(std::string_view text) {
    return fromRawValue<Kind>(text);
  }
  static std::string_view text(Kind kind) { return rawValueOf(kind); }

  std::string path;
  Kind kind = Kind::document;
  // Empty lets the service choose its default.
  std::string mimeType;
  std::optional<std::string> fileName = std::nullopt;
  std::optional<std::string> caption = std::nullopt;
  std::optional<std::int64_t> seconds = std::nullopt;
  std::optional<std::int64_t> width = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  // A JPEG preview.
  std::optional<Bytes> thumbnail = std::nullopt;
  std::optional<Wire::ReplyReference> replyTo = std::nullopt;

  friend bool operator==(const VelmoraOutgoingFile&, const VelmoraOutgoingFile&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraOutgoingFile, (),
                      (path, kind, mimeType, fileName, caption, seconds, width, height, thumbnail,
                       replyTo))

}  // namespace parlorix
