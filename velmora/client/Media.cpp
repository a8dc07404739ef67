/*
 * Looks up response headers without regard to case and compares download errors by their HTTP
 * status.
 */
#include "velmora/client/Media.hpp"

#include <algorithm>
#include <cctype>

#include "velmora/util/Format.hpp"

namespace velmora {

std::string HTTPResponse::header(std::string_view name) const {
  // Only the name asked for is lowered, so "Content-Length" finds the key "content-length"; a key
  // stored with capitals would never match. A missing header gives an empty string.
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = Header.find(key);
  return it == Header.end() ? std::string() : it->second;
}

DownloadHTTPError::DownloadHTTPError(HTTPResponse response)
    : Error(util::format("download failed with status code %d", response.StatusCode)),
      Response(std::move(response)) {}

// Only the status counts, not the headers; other error types fall back to the base comparison.
bool DownloadHTTPError::matches(const Error& target) const {
  if (const auto* other = dynamic_cast<const DownloadHTTPError*>(&target))
    return other->Response.StatusCode == Response.StatusCode;
  return Error::matches(target);
}

}  // namespace velmora
