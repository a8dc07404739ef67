#include "velmora/client/AppStateStub.hpp"

namespace velmora {

boost::asio::awaitable<binary::Bytes> downloadExternalAppStateBlobStubbed(
    Context, const WAWebProtobufsServerSync::ExternalBlobReference&) {
  throw Error("media download is not available");
  co_return binary::Bytes{};
}

boost::asio::awaitable<void> sendPeerMessageStubbed(Context, Client&, WAWebProtobufsE2E::Message) {
  co_return;
}

boost::asio::awaitable<void> handleMediaRetryNotification(Context, binary::Node) {
  co_return;
}

void storeNCTSalt(const Context&, binary::Bytes) {}

void clearNCTSalt(const Context&) {}

boost::asio::awaitable<void> sendNotificationAckStubbed(Context, Client&, binary::Node) {
  co_return;
}

}  // namespace velmora
