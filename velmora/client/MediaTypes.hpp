// The media kinds an upload or download names, and what an upload gives back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/util/Error.hpp"

namespace velmora {

// Also the HKDF info text of the media key expansion.
using MediaType = std::string;
inline const MediaType MediaImage = "WhatsApp Image Keys";
inline const MediaType MediaVideo = "WhatsApp Video Keys";
inline const MediaType MediaAudio = "WhatsApp Audio Keys";
inline const MediaType MediaDocument = "WhatsApp Document Keys";

struct UploadResponse {
  std::string URL;
  std::string DirectPath;
  std::string Handle;
  std::string ObjectID;
  std::vector<std::uint8_t> MediaKey;
  std::vector<std::uint8_t> FileEncSHA256;
  std::vector<std::uint8_t> FileSHA256;
  std::uint64_t FileLength = 0;
  std::vector<std::uint8_t> StreamingSidecar;
};

// A media host answered with a status other than success.
class DownloadHTTPError : public Error {
 public:
  explicit DownloadHTTPError(int status)
      : Error("download failed with status code " + std::to_string(status)), StatusCode(status) {}
  int StatusCode;
  // Matches another DownloadHTTPError of the same status.
  bool matches(const Error& target) const override {
    if (auto other = dynamic_cast<const DownloadHTTPError*>(&target))
      return other->StatusCode == StatusCode;
    return Error::matches(target);
  }
};

inline const DownloadHTTPError ErrMediaDownloadFailedWith404{404};
inline const DownloadHTTPError ErrMediaDownloadFailedWith410{410};

}  // namespace velmora
