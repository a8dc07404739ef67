// A websocket dialer without TLS, for a chat server on the loopback address
// (the fake server of tests and development runs). Failed upgrades report
// their HTTP status the way the TLS dialer does.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "velmora/socket/WebSocket.hpp"

namespace velmora::socket {

class PlainWebSocketDialer : public WebSocketDialer {
 public:
  explicit PlainWebSocketDialer(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  boost::asio::awaitable<std::shared_ptr<WebSocketConn>> Dial(Context ctx, std::string url,
                                                              HeaderMap headers,
                                                              std::size_t readLimit) override;
  int dials = 0;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace velmora::socket
