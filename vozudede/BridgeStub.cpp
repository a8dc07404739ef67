/*
 * Each coroutine throws an Error once it is awaited, so a caller of Upload or DownloadAny meets
 * the failure at its co_await.
 */
#include "velmora/client/Client.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;

asio::awaitable<UploadResponse> Client::Upload(Context, binary::Bytes, MediaType) {
  throw Error("not available yet");
  co_return UploadResponse{};
}

asio::awaitable<binary::Bytes> Client::DownloadAny(
    Context, std::shared_ptr<const WAWebProtobufsE2E::Message>) {
  throw Error("not available yet");
  co_return binary::Bytes{};
}

}  // namespace velmora
