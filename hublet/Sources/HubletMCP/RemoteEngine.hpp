// The engine of another process, reached over a Unix-domain socket with
// newline-framed JSON requests. Connects lazily, says hello on every new
// connection and sends a request again, once, only when it could not be sent.
// All socket work, blocking included, runs on the engine's own thread.
#pragma once

#include "HubletMCP/EngineClient.hpp"
#include "HubletMCP/MCP.hpp"
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Product.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hublet {

class RemoteEngine : public EngineClient {
 public:
  // The product's "SOCKET" variable when present (even empty); otherwise the
  // support folder followed by "/channel.sock".
  static std::string defaultSocketPath(const Product& product, const Environment& environment);

  // Without a client name: the product's "CLIENT" variable, else the
  // process's name.
  RemoteEngine(std::string socketPath, double timeout, std::optional<std::string> client,
               std::optional<Product> product, std::string serverDescription,
               std::string unreachableHint);
  ~RemoteEngine() override;

  boost::asio::awaitable<bool> isConnected();
  boost::asio::awaitable<void> disconnect();

  boost::asio::awaitable<JSON> catalogue() override;
  // A refusal is returned as its envelope, so it shows as a failed tool.
  boost::asio::awaitable<JSON> call(std::string name, JSON arguments) override;
  boost::asio::awaitable<JSON> read(std::string uri) override;
  boost::asio::awaitable<JSON> prompt(std::string name, JSON arguments) override;
  boost::asio::awaitable<std::vector<std::string>> drainUpdates() override;

  const std::string& client() const { return client_; }

 private:
  struct Answer;
  using Deadline = std::chrono::steady_clock::time_point;

  JSON request(const char* key, JSON body, bool throwRefusal);
  Answer answer(const char* key, const JSON& body);
  Answer exchange(const char* key, const JSON& body);
  void connect();
  void closeSocket();
  void writeAll(const std::string& bytes);
  std::optional<JSON> readFrame(Deadline deadline);
  bool absorb(const JSON& frame);
  void absorbUnsolicited();
  EngineError gone(const std::string& message);

  boost::asio::thread_pool thread_{1};
  std::string socketPath_;
  double timeout_;
  std::string client_;
  std::string serverDescription_;
  std::string unreachableHint_;
  int fd_ = -1;
  std::string buffer_;
  std::int64_t nextID_ = 0;
  bool saidHello_ = false;
  std::vector<std::string> pendingUpdates_;
};

}  // namespace hublet
