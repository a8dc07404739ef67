// One file from this computer that is to be sent on WhatsApp: what kind of
// message it becomes, where it lies, and what the recipient sees of it. Its
// JSON form is stored inside scheduled messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ParlorixCore/RecordCoding.hpp"

namespace parlorix {

struct OutgoingFile {
  // "image", "video", "audio", "voice" or "document".
  std::string kind;
  // Absolute and standardised.
  std::string path;
  std::string fileName;
  std::string mimeType;
  std::int64_t size = 0;
  std::optional<std::int64_t> width = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  std::optional<std::int64_t> seconds = std::nullopt;

  friend bool operator==(const OutgoingFile&, const OutgoingFile&) = default;
};
BOOST_DESCRIBE_STRUCT(OutgoingFile, (),
                      (kind, path, fileName, mimeType, size, width, height, seconds))

}  // namespace parlorix
