/*
 * Opens an unencrypted websocket: it parses the URL, resolves the host, connects over TCP,
 * performs the upgrade and wraps the stream as a WebSocketConn. A failure in any step leaves the
 * coroutine as an exception.
 */
#include "velmora/socket/PlainWebSocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "velmora/socket/BeastConn.hpp"
#include "velmora/socket/BeastConnOps.hpp"
#include "velmora/socket/WebSocketUpgrade.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

asio::awaitable<std::shared_ptr<WebSocketConn>> PlainWebSocketDialer::Dial(Context, std::string url,
                                                                           HeaderMap headers,
                                                                           std::size_t readLimit) {
  // Counted before anything can fail, so failed attempts are included.
  ++dials;
  const detail::ParsedURL parsed = detail::parseURL(url, "ws://", "80");
  tcp::resolver resolver(executor_);
  auto stream = std::make_shared<detail::PlainStream>(executor_);
  auto results = co_await resolver.async_resolve(parsed.host, parsed.port, asio::use_awaitable);
  auto& lowest = beast::get_lowest_layer(*stream);
  co_await lowest.async_connect(results, asio::use_awaitable);
  // Turns off Nagle's algorithm, so small frames are not held back to be merged.
  lowest.socket().set_option(asio::ip::tcp::no_delay(true));
  // Set before the upgrade, so the limit covers the very first message.
  stream->read_message_max(readLimit);
  co_await upgradeWebSocket(*stream, parsed.host + ":" + parsed.port, parsed.target,
                            std::move(headers));
  co_return std::make_shared<detail::BeastConn<detail::PlainStream>>(nullptr, std::move(stream));
}

}  // namespace velmora::socket
