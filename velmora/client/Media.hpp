// The records of media transfers: the media connection the chat server
// hands out, what an upload returns, and the error of a media request that
// a host answered with another status than success.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/MediaTypes.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/Time.hpp"

namespace velmora {

struct MediaConnHost {
  std::string Hostname;
};

// One answer of the chat server; never changed once made.
struct MediaConn {
  std::string Auth;
  std::int64_t AuthTTL = 0;
  std::int64_t TTL = 0;
  std::int64_t MaxBuckets = 0;
  Time FetchedAt;
  std::vector<MediaConnHost> Hosts;
};

struct UploadResponse {
  std::string URL;
  std::string DirectPath;
  std::string Handle;
  std::string ObjectID;
  binary::Bytes MediaKey;
  binary::Bytes FileEncSHA256;
  binary::Bytes FileSHA256;
  std::uint64_t FileLength = 0;
  binary::Bytes StreamingSidecar;
};

// The status line and headers of an answer; header names compare without
// regard to case.
struct HTTPResponse {
  int StatusCode = 0;
  std::map<std::string, std::string> Header;  // keys in lower case
  std::string header(std::string_view name) const;
};

// A media request answered with a status other than 200. Two such errors
// match when their statuses do, so the values below match any failure with
// that status.
class DownloadHTTPError : public Error {
 public:
  explicit DownloadHTTPError(HTTPResponse response);
  explicit DownloadHTTPError(int status) : DownloadHTTPError(HTTPResponse{status, {}}) {}
  HTTPResponse Response;
  bool matches(const Error& target) const override;
};

inline const DownloadHTTPError ErrMediaDownloadFailedWith403{403};
inline const DownloadHTTPError ErrMediaDownloadFailedWith404{404};
inline const DownloadHTTPError ErrMediaDownloadFailedWith410{410};

// A request that never got an answer: the connection could not be made or
// broke, or the host stayed silent past the idle limit.
class MediaNetworkError : public Error {
 public:
  using Error::Error;
};

// The event of a "mediaretry" notification; its encrypted answer is passed
// on as it came. Throws the attribute errors or an ElementMissingError.
types::events::MediaRetry parseMediaRetryNotification(const binary::Node& node);

}  // namespace velmora
