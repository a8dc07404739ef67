// The HTTPS client of media transfers: one request per TLS connection, with
// the peer's certificate checked against the trusted set and its name, an
// idle limit on every network wait, bounded headers and bodies, and bodies
// passed in pieces both ways, so the caller decides what it keeps. Shared by
// the tasks of one strand; each request has its own connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/client/Media.hpp"
#include "velmora/util/Context.hpp"

namespace boost::asio::ssl {
class context;
}

namespace velmora {

// A request body read in pieces: fills the buffer and returns how much it
// wrote, 0 at the end.
using BodyReader = std::function<std::size_t(std::span<std::uint8_t>)>;
// Takes one piece of a response body.
using BodySink = std::function<void(std::span<const std::uint8_t>)>;

struct MediaRequest {
  std::string Method = "GET";
  std::string URL;  // https://host[:port]/path?query
  std::vector<std::pair<std::string, std::string>> Headers;
  // Sent with exactly this length when set.
  BodyReader Body;
  std::uint64_t ContentLength = 0;
  // Called with a 200 answer's head before its body, so that a caller can
  // make room for the announced length at once.
  std::function<void(const HTTPResponse&)> OnHeader;
};

class MediaHTTP {
 public:
  explicit MediaHTTP(boost::asio::any_io_executor executor);
  ~MediaHTTP();

  // Certificates (PEM) trusted instead of the system's store; tests set
  // their own authority here. Takes effect for later requests.
  void setTrustedCertificates(std::optional<std::string> pem);
  std::chrono::milliseconds IdleTimeout{60000};
  // A larger response body fails the request.
  std::uint64_t MaxBodyBytes = std::uint64_t(2) << 30;

  // Sends the request. Only a 200 answer's body is read, piece by piece,
  // into sink (which may be empty: the body is then read and dropped); for
  // any other status the connection is closed unread. Throws
  // MediaNetworkError when no answer came, ErrCanceled when ctx ended,
  // and passes on what the body reader or the sink throw.
  boost::asio::awaitable<HTTPResponse> Do(Context ctx, MediaRequest request, BodySink sink);

 private:
  std::shared_ptr<boost::asio::ssl::context> tls();

  boost::asio::any_io_executor executor_;
  std::optional<std::string> trusted_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace velmora
