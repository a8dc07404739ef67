// The client's media transfers: downloads (with their decryption, checks
// and retries over the media hosts), uploads, deletions, the media
// connection that names the hosts and authorises them, and the phone's
// answers to media retry requests.
//
// Threading: the client's strand, like the Client that owns it; the HTTPS
// requests run on the client's executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/Media.hpp"
#include "velmora/client/MediaConnCache.hpp"
#include "velmora/client/MediaHTTP.hpp"
#include "velmora/client/MediaTypes.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class MediaTransfers {
 public:
  explicit MediaTransfers(Client& client);

  boost::asio::awaitable<binary::Bytes> download(Context ctx, DownloadableMessage msg);
  // An empty MMS type is the media type's own.
  boost::asio::awaitable<binary::Bytes> downloadWithPath(Context ctx, std::string directPath,
                                                         binary::Bytes encFileHash,
                                                         binary::Bytes fileHash,
                                                         binary::Bytes mediaKey,
                                                         MediaType mediaType, std::string mmsType);
  boost::asio::awaitable<UploadResponse> upload(Context ctx, binary::Bytes plaintext,
                                                MediaType appInfo);
  boost::asio::awaitable<void> deleteMedia(Context ctx, MediaType appInfo, std::string directPath,
                                           binary::Bytes encFileHash, std::string encHandle);
  // The cached media connection, queried again once its TTL ran out; the
  // lock is held across the query, so concurrent callers share one.
  boost::asio::awaitable<std::shared_ptr<const MediaConn>> refreshConn(Context ctx, bool force);
  boost::asio::awaitable<void> handleRetryNotification(Context ctx, binary::Node node);
  MediaConnCache& connCache() { return connCache_; }

 private:
  boost::asio::awaitable<std::shared_ptr<const MediaConn>> queryConn(Context ctx);
  // refreshConn for a transfer, its failure wrapped for the caller.
  boost::asio::awaitable<std::shared_ptr<const MediaConn>> currentConn(Context ctx);
  boost::asio::awaitable<binary::Bytes> downloadAndDecrypt(Context ctx, std::string url,
                                                           binary::Bytes mediaKey,
                                                           MediaType mediaType,
                                                           binary::Bytes encFileHash,
                                                           binary::Bytes fileHash);
  boost::asio::awaitable<binary::Bytes> downloadPossiblyEncryptedMediaWithRetries(
      Context ctx, std::string url, binary::Bytes encFileHash);
  // An empty hash fetches the file as it is; a hash makes it an encrypted
  // file, checked against it.
  boost::asio::awaitable<binary::Bytes> downloadMedia(Context ctx, std::string url,
                                                      binary::Bytes encFileHash);
  boost::asio::awaitable<void> rawUpload(Context ctx, BodyReader data, std::uint64_t length,
                                         binary::Bytes fileHash, MediaType appInfo,
                                         UploadResponse& resp);
  // The client's media HTTP client, made on first use.
  std::shared_ptr<MediaHTTP> http();
  // Origin and Referer of the web client, and the user agent when asked.
  std::vector<std::pair<std::string, std::string>> headers(bool withUserAgent) const;

  Client& client_;
  MediaConnCache connCache_;
};

}  // namespace velmora
