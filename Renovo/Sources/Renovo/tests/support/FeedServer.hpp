// A loopback stand-in for the update host: it answers GETs of the feed and
// of archives as an HTTP/1.1 server does (a status line, headers, a body
// with or without Content-Length, then it closes), and can misbehave as a
// hostile or broken host would. Written on plain sockets, apart from the
// client's HTTP stack; over TLS (OpenSSL's own server side) when given a
// certificate, as the real host is served.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace renovo::testing {

class FeedServer {
 public:
  struct Response {
    int status = 200;
    std::string body{};
    // Without it the body ends when the connection closes.
    bool sendLength = true;
    // A Content-Length that differs from the body's size.
    long long claimedLength = -1;
    std::vector<std::pair<std::string, std::string>> headers{};
    // Sends the header, then nothing more until the test ends.
    bool stallAfterHeaders = false;
    // Sends header lines without end.
    bool endlessHeader = false;
  };
  struct Request {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  // The host's certificate chain and key, PEM.
  struct TLS {
    std::string certificates;
    std::string key;
  };

  // Over TLS with the given identity, as https://localhost:<port>.
  explicit FeedServer(std::optional<TLS> tls = std::nullopt);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  void route(const std::string& path, Response response);
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;

 private:
  void serve();
  void answer(int fd);

  struct Context;
  std::shared_ptr<Context> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace renovo::testing
