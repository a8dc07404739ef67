// A media host for tests: HTTPS on 127.0.0.1 with a certificate from a test
// authority made here with OpenSSL, a store of files by path, scripted
// answers (statuses, headers such as Retry-After) and a capture of every
// request. The media encryption of the fake side is its own (OpenSSL calls
// only), so that the client's reading of the format is checked, not copied.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmora/testsupport/FakeServer.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora::testsupport {

// The test authority every fake host's certificate comes from (PEM).
const std::string& testMediaCA();

class FakeMediaHost {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Request {
    std::string method;
    std::string path;                          // without the query
    std::map<std::string, std::string> query;  // decoded
    std::string rawQuery;
    std::map<std::string, std::string> headers;  // names in lower case
    Bytes body;
    std::chrono::steady_clock::time_point at;
  };
  struct Answer {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
  };

  explicit FakeMediaHost(boost::asio::any_io_executor executor);
  ~FakeMediaHost();

  // "127.0.0.1:<port>", as a media connection names hosts.
  std::string host() const;

  // Answers given to the next requests, first to last, before anything else.
  std::deque<Answer> script;
  // Files served to GET by path; uploads with a 200 answer add to it.
  std::map<std::string, Bytes> files;
  std::vector<Request> requests;

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  Answer answer(const Request& request);

  boost::asio::any_io_executor executor_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<void> tls_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes the fake chat server answer the media-connection query with these
// hosts; counts the queries in *queries when given.
void answerMediaConn(FakeServer& server, std::vector<std::string> hosts,
                     std::string auth = "test-auth", std::int64_t ttl = 3600,
                     int* queries = nullptr);

// What the operation threw, or null when it finished.
template <class T>
boost::asio::awaitable<std::exception_ptr> failureOf(boost::asio::awaitable<T> operation) {
  std::exception_ptr failure;
  try {
    co_await std::move(operation);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

// Makes the world's client trust the fake hosts and hold a media connection
// (auth "auth+/=") that names them, so transfers need no chat server.
void useMediaHosts(ClientWorld& world, const std::vector<const FakeMediaHost*>& hosts);

// An attachment as a sender stores it: encrypted with a fresh media key.
struct SealedMedia {
  std::vector<std::uint8_t> mediaKey;
  std::vector<std::uint8_t> stored;  // ciphertext followed by the 10-byte MAC
  std::vector<std::uint8_t> fileSHA256;
  std::vector<std::uint8_t> fileEncSHA256;
};
// Without padding the plaintext must fill whole blocks; it then stands for
// a sender whose padding is broken.
SealedMedia sealMedia(const std::vector<std::uint8_t>& plaintext, const std::string& mediaType,
                      bool padded = true);
// The plaintext of a stored file, or an exception when its MAC is wrong.
std::vector<std::uint8_t> openMedia(const std::vector<std::uint8_t>& stored,
                                    const std::vector<std::uint8_t>& mediaKey,
                                    const std::string& mediaType);
// The 10-byte sidecar entries a video's stored bytes should have.
std::vector<std::uint8_t> expectedSidecar(const std::vector<std::uint8_t>& stored,
                                          const std::vector<std::uint8_t>& mediaKey);
std::vector<std::uint8_t> fakeSHA256(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> zlibCompress(const std::string& data);

}  // namespace velmora::testsupport
