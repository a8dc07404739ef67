// The update feed: one JSON object describing the newest published version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace renovo {

class ManifestDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateManifest {
  std::string version;
  std::string url;
  std::optional<std::string> minimumSystemVersion;
  std::optional<std::string> notes;
  std::optional<std::string> archive;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> archiveSize;

  // Throws ManifestDecodingError with the reason.
  static UpdateManifest decode(std::span<const std::uint8_t> bytes);
  static UpdateManifest decode(std::string_view text);
  // Compact JSON; fields that hold nothing are left out.
  std::string encoded() const;

  // The archive address and the published digest, when the feed offers an
  // archive with a 64-character digest (the digits are checked after the
  // download).
  std::optional<std::pair<std::string, std::string>> installableArchive() const;

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// True when the text reads as an absolute address with a scheme.
bool isAddress(std::string_view text);
// True for an https address, the only kind the interface opens.
bool isWebAddress(std::string_view text);

}  // namespace renovo
