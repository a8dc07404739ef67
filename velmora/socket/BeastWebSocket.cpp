#include "velmora/socket/BeastWebSocket.hpp"
#include "velmora/socket/PlainWebSocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "velmora/socket/AsyncLock.hpp"
#include "velmora/socket/Constants.hpp"
#include "velmora/socket/WebSocketUpgrade.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainStream = websocket::stream<beast::tcp_stream>;

namespace {

struct ParsedURL {
  std::string host;
  std::string port;
  std::string target;
};

ParsedURL parseURL(const std::string& url, std::string_view scheme = "wss://",
                   std::string_view defaultPort = "443") {
  if (url.compare(0, scheme.size(), scheme) != 0)
    throw Error(util::format("unsupported websocket URL %q", url));
  std::string rest = url.substr(scheme.size());
  ParsedURL parsed;
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  parsed.target = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos) {
    parsed.host = authority.substr(0, colon);
    parsed.port = authority.substr(colon + 1);
  } else {
    parsed.host = authority;
    parsed.port = defaultPort;
  }
  if (parsed.host.empty()) throw Error(util::format("websocket URL %q has no host", url));
  return parsed;
}

// Over TLS, or plain for a server on the loopback address (`tls` null).
template <class Stream>
class BeastConn : public WebSocketConn, public std::enable_shared_from_this<BeastConn<Stream>> {
 public:
  BeastConn(std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<Stream> stream)
      : tls_(std::move(tls)), stream_(std::move(stream)), writeLock_(stream_->get_executor()) {}

  asio::awaitable<WebSocketMessage> Read() override {
    beast::flat_buffer buffer;
    co_await stream_->async_read(buffer, asio::use_awaitable);
    WebSocketMessage message;
    message.type = stream_->got_binary() ? MessageBinary : MessageText;
    const auto data = buffer.cdata();
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    message.data.assign(bytes, bytes + data.size());
    co_return message;
  }

  asio::awaitable<void> Write(Bytes message) override {
    // Beast allows one write (a close counts as one) at a time.
    co_await writeLock_.lock();
    AsyncLock::Guard guard(writeLock_);
    stream_->binary(true);
    co_await stream_->async_write(asio::buffer(message), asio::use_awaitable);
  }

  asio::awaitable<void> Close(std::uint16_t code) override {
    co_await writeLock_.lock();
    AsyncLock::Guard guard(writeLock_);
    const websocket::close_reason reason(code);
    co_await stream_->async_close(reason, asio::use_awaitable);
  }

  void ForceClose() override {
    auto self = this->shared_from_this();
    asio::post(stream_->get_executor(), [self] {
      beast::error_code ignored;
      beast::get_lowest_layer(*self->stream_).socket().close(ignored);
    });
  }

 private:
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<Stream> stream_;
  AsyncLock writeLock_;
};

}  // namespace

BeastWebSocketDialer::BeastWebSocketDialer(asio::any_io_executor executor)
    : executor_(std::move(executor)) {}

asio::awaitable<std::shared_ptr<WebSocketConn>> BeastWebSocketDialer::Dial(Context ctx,
                                                                           std::string url,
                                                                           HeaderMap headers,
                                                                           std::size_t readLimit) {
  const ParsedURL parsed = parseURL(url);
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_default_verify_paths();
  tls->set_verify_mode(asio::ssl::verify_peer);
  auto stream = std::make_shared<Stream>(executor_, *tls);

  // The dial waits as long as the context allows: its end drops the socket.
  auto resolver = std::make_shared<tcp::resolver>(executor_);
  auto dropped = std::make_shared<bool>(false);
  std::weak_ptr<Stream> weakStream = stream;
  auto abort = ctx.onCancel([executor = executor_, weakStream, resolver, dropped] {
    asio::post(executor, [weakStream, resolver, dropped] {
      *dropped = true;
      resolver->cancel();
      if (auto live = weakStream.lock()) beast::get_lowest_layer(*live).close();
    });
  });
  auto* lowest = &beast::get_lowest_layer(*stream);

  auto results = co_await resolver->async_resolve(parsed.host, parsed.port, asio::use_awaitable);
  co_await lowest->async_connect(results, asio::use_awaitable);
  // Frames are small and often follow each other (an acknowledgement, then a
  // query): without this the second waits for the server's delayed ACK.
  lowest->socket().set_option(asio::ip::tcp::no_delay(true));

  auto& ssl = stream->next_layer();
  if (!SSL_set_tlsext_host_name(ssl.native_handle(), parsed.host.c_str()))
    throw Error("failed to set TLS server name");
  // Check that the certificate is the host's, not only that it is valid.
  SSL_set1_host(ssl.native_handle(), parsed.host.c_str());
  co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);

  websocket::permessage_deflate deflate;
  deflate.client_enable = true;
  stream->set_option(deflate);
  stream->read_message_max(readLimit);
  co_await upgradeWebSocket(*stream, parsed.host, parsed.target, std::move(headers));
  if (*dropped) throw Error("context canceled");
  beast::get_lowest_layer(*stream).expires_never();
  co_return std::make_shared<BeastConn<Stream>>(tls, std::move(stream));
}

asio::awaitable<std::shared_ptr<WebSocketConn>> PlainWebSocketDialer::Dial(Context, std::string url,
                                                                           HeaderMap headers,
                                                                           std::size_t readLimit) {
  ++dials;
  const ParsedURL parsed = parseURL(url, "ws://", "80");
  tcp::resolver resolver(executor_);
  auto stream = std::make_shared<PlainStream>(executor_);
  auto results = co_await resolver.async_resolve(parsed.host, parsed.port, asio::use_awaitable);
  auto& lowest = beast::get_lowest_layer(*stream);
  co_await lowest.async_connect(results, asio::use_awaitable);
  lowest.socket().set_option(asio::ip::tcp::no_delay(true));
  stream->read_message_max(readLimit);
  co_await upgradeWebSocket(*stream, parsed.host + ":" + parsed.port, parsed.target,
                            std::move(headers));
  co_return std::make_shared<BeastConn<PlainStream>>(nullptr, std::move(stream));
}

}  // namespace velmora::socket
