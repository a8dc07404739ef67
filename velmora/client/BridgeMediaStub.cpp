#include "velmora/client/Media.hpp"

namespace velmora {

DownloadHTTPError::DownloadHTTPError(HTTPResponse response)
    : Error("download failed with status code " + std::to_string(response.StatusCode)),
      Response(std::move(response)) {}

bool DownloadHTTPError::matches(const Error& target) const {
  if (auto other = dynamic_cast<const DownloadHTTPError*>(&target))
    return other->Response.StatusCode == Response.StatusCode;
  return Error::matches(target);
}

}  // namespace velmora
