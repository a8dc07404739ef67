// The websocket underneath the frame socket, as an interface so that the
// frame logic can run over the real TLS connection or an in-memory peer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmora/util/Context.hpp"

namespace velmora::socket {

using Bytes = std::vector<std::uint8_t>;
// Header name to its values, as sent in the upgrade request.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// Websocket message types as the frame socket reports them.
inline constexpr int MessageText = 1;
inline constexpr int MessageBinary = 2;

struct WebSocketMessage {
  int type = MessageBinary;
  Bytes data;
};

// One open websocket. Read and Write may each be pending once at a time;
// Close and ForceClose may be called while a read is pending.
class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  // The next whole message; throws once the connection fails or closes.
  virtual boost::asio::awaitable<WebSocketMessage> Read() = 0;
  // Writes one binary message.
  virtual boost::asio::awaitable<void> Write(Bytes message) = 0;
  // Sends a close with the code and an empty reason.
  virtual boost::asio::awaitable<void> Close(std::uint16_t code) = 0;
  // Drops the connection without a close handshake.
  virtual void ForceClose() = 0;
};

// Opens websockets. A failed upgrade that got an HTTP answer throws
// ErrWithStatusCode.
class WebSocketDialer {
 public:
  virtual ~WebSocketDialer() = default;
  virtual boost::asio::awaitable<std::shared_ptr<WebSocketConn>> Dial(Context ctx, std::string url,
                                                                      HeaderMap headers,
                                                                      std::size_t readLimit) = 0;
};

}  // namespace velmora::socket
