#include "velmora/client/IncomingFrames.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/binary/Decoder.hpp"
#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;

IncomingFrames::IncomingFrames(Client& client)
    : client_(client), recvLog_(client.Log->Sub("Recv")) {}

asio::awaitable<void> IncomingFrames::handleFrame(Context ctx, socket::Bytes frame,
                                                  std::shared_ptr<NodeQueue> queue) {
  socket::Bytes payload;
  try {
    if (frame.empty()) throw Error("empty frame");
    payload = binary::Unpack(frame);
  } catch (...) {
    client_.Log->Warnf("Failed to decompress frame: %v", std::current_exception());
    // The bytes themselves may hold keys or tokens; their size is enough to
    // tell what went wrong.
    client_.Log->Debugf("Errored frame: %d bytes", frame.size());
    co_return;
  }
  Node node;
  try {
    node = binary::Unmarshal(payload);
  } catch (...) {
    client_.Log->Warnf("Failed to decode node in frame: %v", std::current_exception());
    client_.Log->Debugf("Errored frame: %d bytes", payload.size());
    co_return;
  }
  // Written out only where it is kept: a message's whole tree is a large
  // string.
  if (recvLog_->enabled(util::log::Logger::Level::Debug)) recvLog_->Debugf("%s", node.String());
  if (node.Tag == "xmlstreamend") {
    if (!client_.expectedDisconnect_->isSet()) client_.Log->Warnf("Received stream end frame");
    co_return;
  }
  if (client_.infoQueries_->responseWaiters().deliver(node)) co_return;
  if (!nodeRouter_.find(node.Tag)) {
    if (node.Tag != "ack") client_.Log->Debugf("Didn't handle WhatsApp node %s", node.Tag);
    co_return;
  }
  // A send that finds no room (or a closed queue) leaves the node as it
  // was, so it is moved rather than copied.
  if (queue->try_send(boost::system::error_code{}, std::move(node))) co_return;
  client_.Log->Warnf("Handler queue is full, message ordering is no longer guaranteed");
  if (ctx.cancelled()) co_return;
  // The node waits in a task of its own until the loop has room for it.
  client_.spawn(
      [queue, node = std::move(node)]() -> asio::awaitable<void> {
        co_await queue->async_send(boost::system::error_code{}, node,
                                   asio::as_tuple(asio::use_awaitable));
      },
      "queueing node");
}

}  // namespace velmora
