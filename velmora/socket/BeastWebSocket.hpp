// The real websocket: TLS over TCP with OpenSSL, per-message deflate offered.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "velmora/socket/WebSocket.hpp"

namespace velmora::socket {

class BeastWebSocketDialer : public WebSocketDialer {
 public:
  explicit BeastWebSocketDialer(boost::asio::any_io_executor executor);
  boost::asio::awaitable<std::shared_ptr<WebSocketConn>> Dial(Context ctx, std::string url,
                                                              HeaderMap headers,
                                                              std::size_t readLimit) override;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace velmora::socket
