/*
 * Answers every protocol message with true at once, without looking at its arguments.
 */
#include "velmora/client/Client.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

boost::asio::awaitable<bool> Client::handleProtocolMessage(
    Context, types::MessageInfo, std::shared_ptr<const WAWebProtobufsE2E::Message>) {
  co_return true;
}

}  // namespace velmora
