#include "velmora/client/AppStateStub.hpp"

#include "velmora/client/Client.hpp"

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

boost::asio::awaitable<void> sendNotificationAckStubbed(Context ctx, Client& client,
                                                        binary::Node node) {
  auto attrs = node.AttrGetter();
  binary::AttrMap ack{{"id", attrs.OptionalString("id")}, {"class", "notification"}};
  if (auto from = attrs.OptionalJID("from")) ack.emplace("to", *from);
  binary::Node out("ack", std::move(ack));
  co_await client.sendNode(std::move(ctx), std::move(out));
}

}  // namespace velmora
