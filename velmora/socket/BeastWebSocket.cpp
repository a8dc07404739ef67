/*
 * Opens a TLS websocket by resolving the host, connecting, shaking hands and upgrading, in that
 * order because each step runs on the layer the one before set up. A failing step throws out of
 * Dial. Cancelling the context posts a handler that cancels the resolver and closes the socket,
 * which makes a pending step fail. On success the stream and its TLS context move on together in a
 * BeastConn.
 */
#include "velmora/socket/BeastWebSocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "velmora/socket/BeastConn.hpp"
#include "velmora/socket/Constants.hpp"
#include "velmora/socket/WebSocketUpgrade.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::BeastConn;
using Stream = detail::TLSStream;

BeastWebSocketDialer::BeastWebSocketDialer(asio::any_io_executor executor)
    : executor_(std::move(executor)) {}

asio::awaitable<std::shared_ptr<WebSocketConn>> BeastWebSocketDialer::Dial(Context ctx,
                                                                           std::string url,
                                                                           HeaderMap headers,
                                                                           std::size_t readLimit) {
  const detail::ParsedURL parsed = detail::parseURL(url, "wss://", "443");
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_default_verify_paths();
  // A client accepts any certificate unless verification is asked for; with it, the handshake
  // fails if the chain does not lead to one of the default authorities.
  tls->set_verify_mode(asio::ssl::verify_peer);
  auto stream = std::make_shared<Stream>(executor_, *tls);

  // The dial waits as long as the context allows: its end drops the socket.
  auto resolver = std::make_shared<tcp::resolver>(executor_);
  // Shared with the posted handler, which may run after this coroutine's frame is gone.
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
  // The name travels in the first handshake message, so it has to be set before the handshake; a
  // server with several hosts picks its certificate by it.
  if (!SSL_set_tlsext_host_name(ssl.native_handle(), parsed.host.c_str()))
    throw Error("failed to set TLS server name");
  // Check that the certificate is the host's, not only that it is valid.
  SSL_set1_host(ssl.native_handle(), parsed.host.c_str());
  co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);

  // The extension is negotiated in the upgrade request, so the option must be set before the
  // upgrade. Compression is used only if the server agrees.
  websocket::permessage_deflate deflate;
  deflate.client_enable = true;
  stream->set_option(deflate);
  stream->read_message_max(readLimit);
  co_await upgradeWebSocket(*stream, parsed.host, parsed.target, std::move(headers));
  // Catches a cancellation handled after the last step had completed, when no operation was left
  // to fail.
  if (*dropped) throw Error("context canceled");
  // A timeout still set on the TCP layer would otherwise cut off a connection that is merely idle.
  beast::get_lowest_layer(*stream).expires_never();
  co_return std::make_shared<BeastConn<Stream>>(tls, std::move(stream));
}

}  // namespace velmora::socket
