/*
 * Runs one HTTPS exchange per call: the URL is split into host, port and target, a new TLS
 * connection is opened and verified, the request is written, and the answer's body goes to the
 * caller's sink in pieces. The TLS context is built on first use and shared by later requests
 * until the certificate set changes. A fresh deadline is set before each read or write on the
 * stream, so a long transfer may go on as long as it keeps moving. Cancelling the context closes
 * the socket, and the failure this causes is reported as the context's own error.
 */
#include "velmora/client/MediaHTTP.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// One buffer of this size carries the request body and then the response body, so memory use here
// does not grow with the transfer.
constexpr std::size_t PieceSize = 64 * 1024;
constexpr std::uint32_t HeaderLimit = 16 * 1024;

struct Target {
  std::string host;
  std::string port;
  // Path and query without the fragment; begins with a slash.
  std::string target;
};

Target parseURL(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0)
    throw Error(util::format("unsupported media URL scheme in %q", url));
  const std::string rest = url.substr(scheme.size());
  const auto end = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, end);
  Target t;
  t.target = end == std::string::npos ? "/" : rest.substr(end);
  if (t.target[0] != '/') t.target.insert(0, "/");
  if (const auto hash = t.target.find('#'); hash != std::string::npos) t.target.resize(hash);
  std::string_view hostPart = authority;
  std::string_view port = "443";
  // An IPv6 literal has colons of its own, so the port is looked for only after the closing
  // bracket. "[::1]:8443" gives host "::1" and port "8443".
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw Error(util::format("invalid media host in %q", url));
    hostPart = std::string_view(authority).substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw Error(util::format("invalid media host in %q", url));
      port = std::string_view(authority).substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    hostPart = std::string_view(authority).substr(0, colon);
    port = std::string_view(authority).substr(colon + 1);
  }
  // A colon with nothing after it leaves the port empty and is refused; it does not fall back to
  // 443.
  if (hostPart.empty() || port.empty() ||
      !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    throw Error(util::format("invalid media host in %q", url));
  // Both views point into local strings, so they must be copied before the function returns.
  t.host = hostPart;
  t.port = port;
  return t;
}

// Response header names are stored in this form, so lookups need lower-case keys. The unsigned
// char parameter matters because tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

MediaHTTP::MediaHTTP(asio::any_io_executor executor) : executor_(std::move(executor)) {}
MediaHTTP::~MediaHTTP() = default;

void MediaHTTP::setTrustedCertificates(std::optional<std::string> pem) {
  trusted_ = std::move(pem);
  // The next request builds a context from the new set. A request already running keeps the one it
  // started with through its own shared pointer.
  tls_.reset();
}

std::shared_ptr<asio::ssl::context> MediaHTTP::tls() {
  if (tls_) return tls_;
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  // A given set replaces the system's certificates; the two are not combined.
  if (trusted_) {
    tls->add_certificate_authority(asio::buffer(*trusted_));
  } else {
    tls->set_default_verify_paths();
  }
  tls->set_verify_mode(asio::ssl::verify_peer);
  // Cached only once fully set up: if the PEM cannot be loaded the call throws, nothing is kept,
  // and the next call starts afresh.
  tls_ = tls;
  return tls_;
}

asio::awaitable<HTTPResponse> MediaHTTP::Do(Context ctx, MediaRequest request, BodySink sink) {
  ctx.check();
  const Target target = parseURL(request.URL);
  auto tlsContext = tls();
  // Shared with the cancel handler, whose posted close may still be queued after this coroutine
  // has ended.
  auto stream = std::make_shared<Stream>(executor_, *tlsContext);
  auto& lowest = beast::get_lowest_layer(*stream);

  // Closing the socket ends whatever wait is running; the error that wait
  // reports then becomes the context's.
  auto ex = executor_;
  CancelRegistration cancel = ctx.onCancel([stream, ex] {
    asio::post(ex, [stream] {
      beast::error_code ignored;
      beast::get_lowest_layer(*stream).socket().close(ignored);
    });
  });
  // Cancellation is checked first, because the closed socket's own error would otherwise hide it.
  auto fail = [&](std::string_view what, const beast::error_code& ec) -> Error {
    if (ctx.cancelled()) std::rethrow_exception(ctx.err());
    if (ec == beast::error::timeout)
      return MediaNetworkError(util::format("%s %s: i/o timeout", what, target.host));
    return MediaNetworkError(util::format("%s %s: %s", what, target.host, ec.message()));
  };
  // Not a network failure: asking again would get the same answer.
  auto tooLarge = [&] {
    return Error(
        util::format("media response from %s is larger than %d bytes", target.host, MaxBodyBytes));
  };
  // Errors come back as values, so each step can name what failed.
  auto once = asio::as_tuple(asio::use_awaitable);

  tcp::resolver resolver(executor_);
  lowest.expires_after(IdleTimeout);
  auto [resolveError, endpoints] = co_await resolver.async_resolve(target.host, target.port, once);
  if (resolveError) throw fail("failed to resolve", resolveError);
  lowest.expires_after(IdleTimeout);
  auto [connectError, endpoint] = co_await lowest.async_connect(endpoints, once);
  (void)endpoint;
  if (connectError) throw fail("failed to connect to", connectError);

  // The peer's certificate must name the host: an address literal by its
  // address, a name by its name (also sent as SNI).
  SSL* ssl = stream->native_handle();
  beast::error_code addressError;
  asio::ip::make_address(target.host, addressError);
  // The name check must be in place before the handshake, since the certificate is verified during
  // it.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!addressError) {
    X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    SSL_set_tlsext_host_name(ssl, target.host.c_str());
  }
  lowest.expires_after(IdleTimeout);
  auto [handshakeError] = co_await stream->async_handshake(asio::ssl::stream_base::client, once);
  if (handshakeError) throw fail("TLS handshake failed with", handshakeError);

  http::request<http::empty_body> head;
  head.method_string(request.Method);
  head.target(target.target);
  head.version(11);
  head.set(http::field::host, target.port == "443" ? target.host : target.host + ":" + target.port);
  // These come after Host and can replace it, while the Content-Length and Connection values set
  // below replace the caller's.
  for (const auto& [name, value] : request.Headers)
    head.set(name, value);
  if (request.Body || request.Method == "POST" || request.Method == "PUT")
    head.set(http::field::content_length, std::to_string(request.ContentLength));
  head.set(http::field::connection, "close");
  lowest.expires_after(IdleTimeout);
  auto [headError, headBytes] = co_await http::async_write(*stream, head, once);
  (void)headBytes;
  if (headError) throw fail("failed to send request to", headError);

  std::vector<std::uint8_t> piece(PieceSize);
  if (request.Body) {
    std::uint64_t sent = 0;
    // The reader is never asked for more than the announced length. With full reads, 150000 bytes
    // go out as 65536, 65536 and 18928.
    while (sent < request.ContentLength) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece.size(), request.ContentLength - sent));
      const std::size_t got = request.Body(std::span(piece.data(), want));
      if (got == 0) throw Error("request body ended before its announced length");
      lowest.expires_after(IdleTimeout);
      auto [writeError, written] =
          co_await asio::async_write(*stream, asio::buffer(piece.data(), got), once);
      (void)written;
      if (writeError) throw fail("failed to send request to", writeError);
      sent += got;
    }
  }

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(HeaderLimit);
  parser.body_limit(MaxBodyBytes);
  lowest.expires_after(IdleTimeout);
  auto [readHeadError, headRead] = co_await http::async_read_header(*stream, buffer, parser, once);
  (void)headRead;
  // An announced length past the limit is refused with the head.
  if (readHeadError == http::error::body_limit) throw tooLarge();
  if (readHeadError) throw fail("failed to read response from", readHeadError);

  HTTPResponse response;
  response.StatusCode = static_cast<int>(parser.get().result_int());
  // Assignment by lower-case name means a repeated field keeps only its last value.
  for (const auto& field : parser.get())
    response
        .Header[lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
        std::string(field.value());
  if (response.StatusCode != 200) {
    beast::error_code ignored;
    lowest.socket().close(ignored);
    co_return response;
  }
  if (request.OnHeader) request.OnHeader(response);

  while (!parser.is_done()) {
    // The parser moves the pointer and lowers the size as it writes, so both are set again for
    // each round.
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    lowest.expires_after(IdleTimeout);
    auto [readError, readBytes] = co_await http::async_read(*stream, buffer, parser, once);
    (void)readBytes;
    // This code only says that the piece is full; the data is passed on and the loop continues.
    if (readError == http::error::need_buffer) readError = {};
    if (readError == http::error::body_limit) throw tooLarge();
    if (readError) throw fail("failed to read response from", readError);
    // The size now holds the room left over: 5536 left of 65536 means 60000 bytes arrived.
    const std::size_t got = piece.size() - parser.get().body().size;
    if (got > 0 && sink) sink(std::span<const std::uint8_t>(piece.data(), got));
  }
  beast::error_code ignored;
  lowest.socket().close(ignored);
  co_return response;
}

}  // namespace velmora
