/*
 * Fetches a file, http or https address synchronously and passes the body on in chunks of at most
 * 64 KiB. The address is split first; a file is then read directly, while a network request runs
 * on an event loop of its own, once per redirect hop. Redirect answers are dropped before their
 * body is read, so the sink receives the body of the final response alone, whatever its status.
 * The size limit, the idle timeout and the caller's cancellation all end a transfer by an
 * exception, and chunks already delivered are not taken back.
 */
#include "Renovo/HTTPGet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <exception>
#include <memory>

namespace renovo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// For a file address just the scheme and the target are filled, and the target is then everything
// after "://", still percent-encoded.
struct Address {
  std::string scheme;  // lower case
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<Address> parseAddress(const std::string& url) {
  std::size_t colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  Address a;
  a.scheme = lower(url.substr(0, colon));
  std::string rest = url.substr(colon + 3);
  if (a.scheme == "file") {
    a.target = rest;
    return a;
  }
  if (a.scheme != "http" && a.scheme != "https") return std::nullopt;
  std::size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (std::size_t hash = a.target.find('#'); hash != std::string::npos) a.target.resize(hash);
  // A query or fragment may follow the host directly, and a request line needs a path, so "?q=1"
  // becomes "/?q=1" and an emptied target becomes "/".
  if (a.target.empty() || a.target[0] == '?') a.target.insert(a.target.begin(), '/');
  // User information is dropped and never sent. The last "@" marks its end, so an earlier one
  // cannot shift where the host begins.
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // The colons of a bracketed IPv6 host must not be taken for the port separator. The host is kept
  // without brackets, for resolving, and whoever writes it back into an address has to add them
  // again.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      a.port = after.substr(1);
    }
  } else {
    std::size_t portColon = authority.rfind(':');
    a.host = authority.substr(0, portColon);
    if (portColon != std::string::npos) a.port = authority.substr(portColon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  if (a.port.empty()) a.port = a.scheme == "https" ? "443" : "80";
  for (char c : a.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  // The target goes into the request line as it stands, where a space or line break would end it
  // early.
  for (char c : a.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  return a;
}

// An escape that is cut short or not hexadecimal stays as written: "%41%2" becomes "A%2".
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

HTTPGet::Result readFile(const HTTPGet& request, const Address& address) {
  std::string path = address.target;
  // file://localhost/… names the same file as file:///….
  if (path.starts_with("localhost/")) path.erase(0, 9);
  // What stands before the first slash would be a host name, and "localhost" is the one accepted.
  if (!path.starts_with('/')) throw TransferError("The file address names no local file.");
  path = percentDecoded(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TransferError("The file \u201c" + path + "\u201d couldn't be opened.");
  // Closes the descriptor on every way out, including exceptions thrown by the sink or the
  // progress callback.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    if (request.cancelled && request.cancelled()) throw TransferCancelled();
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) throw TransferError("The file \u201c" + path + "\u201d couldn't be read.");
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the sink is called, so the sink never receives more than maxBodyBytes in
    // total.
    if (total > request.maxBodyBytes) throw TransferTooLarge("The file is larger than expected.");
    if (request.sink) request.sink({buffer.data(), static_cast<std::size_t>(got)});
    // A total of -1 means unknown, as it does for a response without a stated length.
    if (request.progress) request.progress(static_cast<std::int64_t>(total), -1);
  }
  return {std::nullopt, total};
}

// Either a finished response or, when redirect is set, the address to ask next; the result then
// carries a status and no body.
struct Outcome {
  HTTPGet::Result result;
  std::optional<std::string> redirect;
};

std::string describe(const boost::system::error_code& error, std::string_view during) {
  if (error == beast::error::timeout) return "The request timed out.";
  if (error == http::error::body_limit) return "The server sent more than expected.";
  if (error == http::error::header_limit) return "The server's response header is too large.";
  return "The server couldn't be reached (" + std::string(during) + ": " + error.message() + ").";
}

// Sends one GET and reads its answer over a connected stream, plain or TLS. Errors leave as
// exceptions through the coroutine, and once() translates them.
template <class Stream>
asio::awaitable<Outcome> exchange(Stream& stream, const HTTPGet& request, const Address& address) {
  auto& lowest = beast::get_lowest_layer(stream);
  http::request<http::empty_body> req{http::verb::get, address.target, 11};
  bool defaultPort = (address.scheme == "https" && address.port == "443") ||
                     (address.scheme == "http" && address.port == "80");
  // The Host header needs the brackets parseAddress() removed, and names the port only when it is
  // not the scheme's default: "[::1]:8443", but plain "example.com" for https on 443.
  std::string host =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  req.set(http::field::host, defaultPort ? host : host + ":" + address.port);
  if (request.userAgent) req.set(http::field::user_agent, *request.userAgent);
  if (request.ignoreCaches) {
    req.set(http::field::cache_control, "no-cache");
    req.set(http::field::pragma, "no-cache");
  }
  req.set(http::field::connection, "close");
  // The deadline is set anew before each network step, so it bounds the silence between steps and
  // not the whole transfer. A large download may take far longer than idleTimeout.
  lowest.expires_after(request.idleTimeout);
  co_await http::async_write(stream, req, asio::use_awaitable);

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(request.maxBodyBytes);
  lowest.expires_after(request.idleTimeout);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  int status = static_cast<int>(parser.get().result_int());
  Outcome outcome;
  outcome.result.status = status;
  // A redirect status without a Location header falls through and is read like any other response.
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    auto location = parser.get()[http::field::location];
    if (!location.empty()) {
      outcome.redirect = std::string(location);
      co_return outcome;
    }
  }
  std::int64_t expected = -1;
  if (auto length = parser.content_length()) expected = static_cast<std::int64_t>(*length);
  if (expected > static_cast<std::int64_t>(request.maxBodyBytes))
    throw TransferTooLarge("The server sent more than expected.");
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::uint64_t total = 0;
  while (!parser.is_done()) {
    // The parser advances this pointer and lowers the size as it fills the chunk, so both are
    // reset before every read.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    lowest.expires_after(request.idleTimeout);
    auto [error, ignored] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)ignored;
    // need_buffer just says that the chunk is full and the body goes on. The bytes received are
    // the chunk size less the room left: 65536 - 61440 = 4096.
    if (error && error != http::error::need_buffer) throw boost::system::system_error(error);
    std::size_t got = chunk.size() - parser.get().body().size;
    if (got) {
      total += got;
      if (request.sink) request.sink({chunk.data(), got});
      if (request.progress) request.progress(static_cast<std::int64_t>(total), expected);
    }
    if (request.cancelled && request.cancelled()) throw TransferCancelled();
  }
  outcome.result.bodyBytes = total;
  co_return outcome;
}

// Makes one request and blocks until it ends. The callbacks run on the calling thread, inside
// io.run(), and the coroutine and handlers may refer to these locals because none of them runs
// after io.run() returns.
Outcome once(const HTTPGet& request, const Address& address) {
  asio::io_context io;
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  bool finished = false;
  bool cancelledByCaller = false;
  std::string stage = "resolving";

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  // The extra certificates add to the system's trusted ones and do not replace them.
  if (request.extraTrustedCertificates)
    tls.add_certificate_authority(asio::buffer(*request.extraTrustedCertificates));
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> secure(io, tls);
  beast::tcp_stream plain(io);
  bool https = address.scheme == "https";
  // Timeouts and cancellation act on the TCP layer, so this must refer to the stream that is
  // really used.
  auto& lowest = https ? beast::get_lowest_layer(secure) : plain;

  auto work = [&]() -> asio::awaitable<void> {
    tcp::resolver resolver(io);
    auto endpoints =
        co_await resolver.async_resolve(address.host, address.port, asio::use_awaitable);
    stage = "connecting";
    lowest.expires_after(request.idleTimeout);
    co_await lowest.async_connect(endpoints, asio::use_awaitable);
    if (https) {
      stage = "securing the connection";
      // Both settings must precede the handshake: the name lets a server with several sites choose
      // its certificate, and the callback ties that certificate to the host, which verify_peer
      // alone does not do.
      if (!SSL_set_tlsext_host_name(secure.native_handle(), address.host.c_str()))
        throw TransferError("The server's name can't be sent.");
      secure.set_verify_callback(asio::ssl::host_name_verification(address.host));
      lowest.expires_after(request.idleTimeout);
      co_await secure.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      stage = "reading";
      outcome = co_await exchange(secure, request, address);
    } else {
      stage = "reading";
      outcome = co_await exchange(plain, request, address);
    }
  };
  asio::co_spawn(io, work(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
    lowest.cancel();
  });
  // The caller's cancellation reaches a transfer that waits on the network.
  asio::steady_timer ticker(io);
  // A timer wait fires once, so each tick arms the next, about every 100 ms. Once the transfer has
  // finished no new one is armed; otherwise io.run() would never run out of work.
  std::function<void()> tick = [&] {
    ticker.expires_after(std::chrono::milliseconds(100));
    ticker.async_wait([&](boost::system::error_code) {
      if (finished) return;
      if (request.cancelled && request.cancelled()) {
        cancelledByCaller = true;
        lowest.cancel();
        lowest.close();
        return;
      }
      tick();
    });
  };
  if (request.cancelled) tick();
  io.run();

  // Comes before the failure check because closing the socket makes the pending operation fail
  // too, and that would be reported as a network error.
  if (cancelledByCaller) throw TransferCancelled();
  // Only system errors are translated. TransferError, TransferCancelled and whatever a callback
  // throws pass through unchanged.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      if (e.code() == http::error::body_limit) throw TransferTooLarge(describe(e.code(), stage));
      throw TransferError(describe(e.code(), stage));
    }
  }
  return *outcome;
}

}  // namespace

// Follows up to five redirects, so at most six requests are made; a redirect in the sixth answer
// is an error.
HTTPGet::Result HTTPGet::run() const {
  auto address = parseAddress(url);
  if (!address) throw TransferError("The address \u201c" + url + "\u201d isn't supported.");
  if (address->scheme == "file") return readFile(*this, *address);
  for (int hops = 0;; ++hops) {
    Outcome outcome = once(*this, *address);
    if (!outcome.redirect) return outcome.result;
    if (hops == 5) throw TransferError("The server redirected too many times.");
    std::string next = *outcome.redirect;
    if (next.starts_with('/'))
      next = address->scheme + "://" +
             (address->host.find(':') != std::string::npos ? "[" + address->host + "]"
                                                           : address->host) +
             ":" + address->port + next;
    auto target = parseAddress(next);
    // A redirect may go from http to https but not back, and never to a local file.
    if (!target || target->scheme == "file" ||
        (address->scheme == "https" && target->scheme != "https"))
      throw TransferError("The server redirected to an address that isn't allowed.");
    address = target;
  }
}

// Takes the request by value because its sink is replaced. The body is held in memory, bounded by
// maxBodyBytes, and an error page is returned like any other body, so the caller has to look at
// the status.
FetchResult fetchWhole(HTTPGet request) {
  FetchResult out;
  request.sink = [&](std::span<const std::uint8_t> chunk) {
    out.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  };
  out.status = request.run().status;
  return out;
}

}  // namespace renovo
