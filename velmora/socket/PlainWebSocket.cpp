#include "velmora/socket/PlainWebSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "velmora/socket/Constants.hpp"
#include "velmora/socket/WebSocketUpgrade.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Stream = websocket::stream<beast::tcp_stream>;

namespace {

class PlainConn : public WebSocketConn {
 public:
  explicit PlainConn(std::shared_ptr<Stream> stream)
      : stream_(std::move(stream)), writeSlot_(stream_->get_executor(), 1) {}

  asio::awaitable<WebSocketMessage> Read() override {
    beast::flat_buffer buffer;
    co_await stream_->async_read(buffer, asio::use_awaitable);
    WebSocketMessage message;
    message.type = stream_->got_text() ? MessageText : MessageBinary;
    const auto data = buffer.data();
    const auto* begin = static_cast<const std::uint8_t*>(data.data());
    message.data.assign(begin, begin + data.size());
    co_return message;
  }

  asio::awaitable<void> Write(Bytes message) override {
    // One write at a time on a websocket stream.
    co_await writeSlot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    beast::error_code ec;
    stream_->binary(true);
    co_await stream_->async_write(asio::buffer(message),
                                  asio::redirect_error(asio::use_awaitable, ec));
    writeSlot_.try_receive([](boost::system::error_code) {});
    if (ec) throw boost::system::system_error(ec);
  }

  asio::awaitable<void> Close(std::uint16_t code) override {
    beast::error_code ec;
    co_await stream_->async_close(websocket::close_reason(code),
                                  asio::redirect_error(asio::use_awaitable, ec));
  }

  void ForceClose() override {
    beast::error_code ec;
    beast::get_lowest_layer(*stream_).socket().close(ec);
  }

 private:
  std::shared_ptr<Stream> stream_;
  asio::experimental::channel<void(boost::system::error_code)> writeSlot_;
};

}  // namespace

asio::awaitable<std::shared_ptr<WebSocketConn>> PlainWebSocketDialer::Dial(Context, std::string url,
                                                                           HeaderMap headers,
                                                                           std::size_t readLimit) {
  ++dials;
  constexpr std::string_view scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) throw Error("the plain websocket dialer takes ws:// URLs only");
  const std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = hostPort.find(':');
  const std::string host = hostPort.substr(0, colon);
  const std::string port = hostPort.substr(colon + 1);

  asio::ip::tcp::resolver resolver(executor_);
  auto stream = std::make_shared<Stream>(executor_);
  auto results = co_await resolver.async_resolve(host, port, asio::use_awaitable);
  co_await beast::get_lowest_layer(*stream).async_connect(results, asio::use_awaitable);
  // As the real dialer: small frames in a row go out at once.
  beast::get_lowest_layer(*stream).socket().set_option(asio::ip::tcp::no_delay(true));
  stream->read_message_max(readLimit);
  co_await upgradeWebSocket(*stream, hostPort, target, std::move(headers));
  co_return std::make_shared<PlainConn>(stream);
}

}  // namespace velmora::socket
