/*
 * Awaiting the blob download throws an Error, while awaiting the media retry handler finishes at
 * once without doing anything.
 */
#include "velmora/client/AppStateStub.hpp"

#include "velmora/client/Client.hpp"

namespace velmora {

boost::asio::awaitable<binary::Bytes> downloadExternalAppStateBlobStubbed(
    Context, const WAWebProtobufsServerSync::ExternalBlobReference&) {
  throw Error("media download is not available");
  co_return binary::Bytes{};
}

boost::asio::awaitable<void> handleMediaRetryNotification(Context, binary::Node) {
  co_return;
}

}  // namespace velmora
