// A websocket dialer without TLS, for reaching the fake server on the
// loopback address. Failed upgrades report their HTTP status the way the
// real dialer does.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "velmora/socket/WebSocket.hpp"

namespace velmora::testsupport {

class PlainWebSocketDialer : public socket::WebSocketDialer {
 public:
  explicit PlainWebSocketDialer(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  boost::asio::awaitable<std::shared_ptr<socket::WebSocketConn>> Dial(
      Context ctx, std::string url, socket::HeaderMap headers, std::size_t readLimit) override;
  int dials = 0;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace velmora::testsupport
