// The frames of the current socket as they arrive: each one unpacked and
// decoded, then given to the query waiting for it or queued for the handler
// of its tag. It owns the table of those handlers.
//
// Threading: the client's strand, like the Client that owns it; frames are
// read there one at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <memory>

#include "velmora/binary/Node.hpp"
#include "velmora/client/NodeRouter.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora {

using NodeQueue = boost::asio::experimental::channel<void(boost::system::error_code, binary::Node)>;

class Client;

class IncomingFrames {
 public:
  explicit IncomingFrames(Client& client);

  // Called for every decrypted frame of the current socket. A frame that
  // does not decode is logged by its size alone and dropped.
  boost::asio::awaitable<void> handleFrame(Context ctx, socket::Bytes frame,
                                           std::shared_ptr<NodeQueue> queue);
  // The node handlers by tag; tests put their own in place of one.
  NodeRouter& nodeRouter() { return nodeRouter_; }

 private:
  Client& client_;
  util::log::LoggerPtr recvLog_;
  NodeRouter nodeRouter_;
};

}  // namespace velmora
