// The websocket connection over Beast that both dialers hand out, and the
// URL split they share. Private to the socket library: only its dialers'
// files include it, since every file that does compiles Beast's stream
// operations for the stream types it names.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "velmora/socket/AsyncLock.hpp"
#include "velmora/socket/WebSocket.hpp"

namespace velmora::socket::detail {

struct ParsedURL {
  std::string host;
  std::string port;
  std::string target;
};

// Throws for another scheme and for a URL without a host.
ParsedURL parseURL(const std::string& url, std::string_view scheme, std::string_view defaultPort);

using TLSStream =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
using PlainStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Over TLS, or plain for a server on the loopback address (`tls` null).
template <class Stream>
class BeastConn : public WebSocketConn, public std::enable_shared_from_this<BeastConn<Stream>> {
 public:
  BeastConn(std::shared_ptr<boost::asio::ssl::context> tls, std::shared_ptr<Stream> stream)
      : tls_(std::move(tls)), stream_(std::move(stream)), writeLock_(stream_->get_executor()) {}

  boost::asio::awaitable<WebSocketMessage> Read() override;
  boost::asio::awaitable<void> Write(Bytes message) override;
  boost::asio::awaitable<void> Close(std::uint16_t code) override;
  void ForceClose() override;

 private:
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<Stream> stream_;
  AsyncLock writeLock_;
};

// The TLS connection's operations are compiled once, in their own file, so
// that the dialer's handshake and the connection's reads and writes (each a
// large expansion of Beast's stream templates) compile side by side.
extern template class BeastConn<TLSStream>;

}  // namespace velmora::socket::detail
