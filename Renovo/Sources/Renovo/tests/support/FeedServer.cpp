/*
 * Serves canned responses from one background thread, one connection at a time, over plain sockets
 * or TLS. The constructor binds and listens before it starts the thread, so url() has a real port
 * once construction ends. serve() polls and accepts; answer() then reads one request head, records
 * it, looks up its target and sends the response. The routes and the request log are shared with
 * the test's thread under lock_, while stopping_ tells the waiting loops to give up.
 */
#include "FeedServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace renovo::testing {

// Held by a shared_ptr member, so the context is also freed when the constructor throws.
// SSL_CTX_free accepts null, which covers a failed SSL_CTX_new.
struct FeedServer::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() { SSL_CTX_free(ctx); }
};

namespace {

// One accepted connection, plain or over TLS.
struct Channel {
  // Borrowed: serve() closes it after answer() returns, so the destructor's SSL_shutdown still
  // finds the socket open.
  int fd;
  SSL* ssl = nullptr;
  ~Channel() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }
  // Data already decrypted counts as readable before the socket is asked.
  bool readable(int timeoutMs) const {
    if (ssl && SSL_pending(ssl) > 0) return true;
    pollfd p{fd, POLLIN, 0};
    // A hang-up also counts as readable; the receive that follows then reports it with 0 or -1.
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  ssize_t receive(char* buffer, std::size_t size) const {
    if (!ssl) return ::recv(fd, buffer, size, 0);
    int got = SSL_read(ssl, buffer, static_cast<int>(size));
    return got > 0 ? got : -1;
  }
};

bool sendAll(const Channel& channel, std::string_view data) {
  while (!data.empty()) {
    // One call may take only part of the data, hence the loop. The 1 MiB cap keeps the size within
    // SSL_write's int, and MSG_NOSIGNAL makes a vanished client an error return instead of a
    // SIGPIPE that ends the test process.
    ssize_t sent = channel.ssl
                       ? SSL_write(channel.ssl, data.data(),
                                   static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)))
                       : ::send(channel.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // A route may use a status outside this table: 503 is sent as "503 Status".
    default:
      return "Status";
  }
}

}  // namespace

FeedServer::FeedServer(std::optional<TLS> tls) {
  if (tls) {
    tls_ = std::make_shared<Context>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* chain =
        BIO_new_mem_buf(tls->certificates.data(), static_cast<int>(tls->certificates.size()));
    // Reads the first certificate in the PEM text, so the host's own must come first.
    X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    BIO_free(chain);
    BIO* keyText = BIO_new_mem_buf(tls->key.data(), static_cast<int>(tls->key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    // Short-circuiting keeps a null context, certificate or key out of the later calls. The
    // certificate goes in first, so that setting the key also fails when the two do not match.
    const bool usable = tls_->ctx && leaf && key && SSL_CTX_use_certificate(tls_->ctx, leaf) == 1 &&
                        SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    // The context holds its own references by now, so these are dropped whether or not the setup
    // worked.
    X509_free(leaf);
    EVP_PKEY_free(key);
    if (!usable) throw std::runtime_error("the feed server's certificate cannot be used");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and several servers can run side by side;
  // getsockname then reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the feed server cannot listen");
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses tls_ and listener_ without a lock and they must not change
  // from here on.
  thread_ = std::thread([this] { serve(); });
}

FeedServer::~FeedServer() {
  // The order matters: the thread sees the flag and is joined before the listener closes, or it
  // could poll a descriptor that is closed or already reused.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void FeedServer::route(const std::string& path, Response response) {
  std::lock_guard guard(lock_);
  routes_[path] = std::move(response);
}

std::string FeedServer::url(const std::string& path) const {
  // The name, not the address, because a host certificate issued for DNS:localhost would not match
  // 127.0.0.1.
  if (tls_) return "https://localhost:" + std::to_string(port_) + path;
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FeedServer::Request> FeedServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void FeedServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The short wait bounds how long an idle server takes to notice stopping_.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void FeedServer::answer(int fd) {
  Channel channel{fd};
  if (tls_) {
    // The handshake may take at most two seconds of waiting for the client.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    channel.ssl = SSL_new(tls_->ctx);
    if (!channel.ssl || SSL_set_fd(channel.ssl, fd) != 1 || SSL_accept(channel.ssl) != 1) {
      // OpenSSL's error queue belongs to the thread, so errors left here would be seen by the next
      // connection. A client that refuses the certificate leaves no entry in requests().
      ERR_clear_error();
      return;
    }
  }
  // Read the request head, at most 64 KiB, for at most two seconds.
  std::string head;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The size is checked before each read, so the head can pass 64 KiB by up to 4095 bytes.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (std::chrono::steady_clock::now() > deadline || stopping_) return;
    if (!channel.readable(20)) continue;
    char buffer[4096];
    ssize_t got = channel.receive(buffer, sizeof buffer);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  Request request;
  std::size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // In "GET /feed HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from 4,
  // "/feed". A line with fewer than two spaces is dropped without a reply.
  std::size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || b == a) return;
  request.target = line.substr(a + 1, b - a - 1);
  std::size_t at = lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string header = head.substr(at, end - at);
    std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      // A repeated header keeps its last value.
      request.headers[name] = value;
    }
    at = end + 2;
  }
  Response response;
  {
    // The response is copied out under the lock, so a slow or stalled send never holds up route()
    // or requests(). The request is logged before a byte is sent: a client that has its reply can
    // count on finding it there.
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    // The match is exact, query included: "/feed?x=1" does not find a route for "/feed".
    auto it = routes_.find(request.target);
    if (it == routes_.end()) {
      response.status = 404;
      response.body = "not found";
    } else {
      response = it->second;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers)
    out += name + ": " + value + "\r\n";
  if (response.endlessHeader) {
    if (!sendAll(channel, out)) return;
    // Each line is 1012 bytes, so the loop sends about 10 MB at most. The blank line that would
    // end the header never comes.
    std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    for (int i = 0; i < 10000 && !stopping_; ++i)
      if (!sendAll(channel, filler)) return;
    return;
  }
  // A negative claimedLength means the real size. With a body of 5 bytes and a claim of 10, the
  // client is told 10 and the connection closes after 5.
  if (response.sendLength)
    out +=
        "Content-Length: " +
        std::to_string(response.claimedLength >= 0 ? response.claimedLength
                                                   : static_cast<long long>(response.body.size())) +
        "\r\n";
  out += "\r\n";
  if (!sendAll(channel, out)) return;
  if (response.stallAfterHeaders) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      // Polls so that the stall ends early when the client hangs up or the server stops; bytes
      // that arrive are discarded.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buffer[256];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
      }
    }
    return;
  }
  sendAll(channel, response.body);
}

}  // namespace renovo::testing
