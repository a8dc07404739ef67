#include "velmora/client/Client.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

boost::asio::awaitable<bool> Client::handleProtocolMessage(
    Context, types::MessageInfo, std::shared_ptr<const WAWebProtobufsE2E::Message>) {
  co_return true;
}

boost::asio::awaitable<void> Client::tryHandleRetryReceipt(Context, types::events::Receipt, Node) {
  co_return;
}

WAWebProtobufsE2E::Message Client::BuildUnavailableMessageRequest(JID, JID, std::string) {
  return {};
}

boost::asio::awaitable<void> Client::SendPeerMessage(Context, WAWebProtobufsE2E::Message) {
  co_return;
}

}  // namespace velmora
