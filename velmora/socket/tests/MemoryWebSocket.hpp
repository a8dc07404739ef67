// An in-memory websocket pair and a dialer handing out one side, so the
// frame socket and everything above it run without a network.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/socket/WebSocket.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::socket::testing {

namespace asio = boost::asio;

class MemoryConn : public WebSocketConn {
 public:
  using Inbox = asio::experimental::channel<void(boost::system::error_code, WebSocketMessage)>;
  using Gate = asio::experimental::channel<void(boost::system::error_code)>;

  explicit MemoryConn(const asio::any_io_executor& executor)
      : inbox(executor, 256), gate(executor, 16) {}

  asio::awaitable<WebSocketMessage> Read() override {
    auto [ec, message] = co_await inbox.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error("websocket closed");
    co_return message;
  }

  asio::awaitable<void> Write(Bytes message) override {
    if (shut) throw Error("write on closed websocket");
    if (holdWrites) co_await gate.async_receive(asio::use_awaitable);
    written.push_back(message);
    if (auto other = peer.lock()) other->deliver(std::move(message));
  }

  asio::awaitable<void> Close(std::uint16_t code) override {
    closeCode = code;
    shutBoth();
    co_return;
  }

  void ForceClose() override {
    forced = true;
    shutBoth();
  }

  // Hands a message to this side's reader, as if the peer had sent it.
  void deliver(Bytes data, int type = MessageBinary) {
    WebSocketMessage message;
    message.type = type;
    message.data = std::move(data);
    inbox.try_send(boost::system::error_code{}, std::move(message));
  }

  void shutBoth() {
    shut = true;
    inbox.close();
    if (auto other = peer.lock()) {
      other->shut = true;
      other->inbox.close();
    }
  }

  std::weak_ptr<MemoryConn> peer;
  Inbox inbox;
  Gate gate;
  bool holdWrites = false;
  bool shut = false;
  bool forced = false;
  int closeCode = -1;
  std::vector<Bytes> written;
};

inline std::pair<std::shared_ptr<MemoryConn>, std::shared_ptr<MemoryConn>> makeConnPair(
    const asio::any_io_executor& executor) {
  auto a = std::make_shared<MemoryConn>(executor);
  auto b = std::make_shared<MemoryConn>(executor);
  a->peer = b;
  b->peer = a;
  return {a, b};
}

class MemoryDialer : public WebSocketDialer {
 public:
  asio::awaitable<std::shared_ptr<WebSocketConn>> Dial(Context, std::string url, HeaderMap headers,
                                                       std::size_t readLimit) override {
    dialedURL = url;
    dialedHeaders = headers;
    dialedReadLimit = readLimit;
    if (hold) co_await hold->async_receive(asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return conn;
  }

  std::shared_ptr<WebSocketConn> conn;
  std::exception_ptr failure;
  // When set, a dial waits for a token on it.
  std::shared_ptr<MemoryConn::Gate> hold;
  std::string dialedURL;
  HeaderMap dialedHeaders;
  std::size_t dialedReadLimit = 0;
};

class RecordingLogger : public util::log::Logger,
                        public std::enable_shared_from_this<RecordingLogger> {
 public:
  util::log::LoggerPtr Sub(std::string_view) override { return shared_from_this(); }
  void write(Level level, std::string line) override {
    std::lock_guard guard(lock);
    lines.emplace_back(level, std::move(line));
  }
  std::size_t count(const std::string& line) {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (const auto& entry : lines)
      n += entry.second == line;
    return n;
  }

  std::mutex lock;
  std::vector<std::pair<Level, std::string>> lines;
};

// Runs a test coroutine on a fresh io_context until it ends (rethrowing its
// failure), giving up after a few seconds of wall time.
template <class Body>
void runAsync(Body body) {
  asio::io_context io;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr error) {
    failure = error;
    done = true;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < limit)
    io.run_one_for(std::chrono::milliseconds(100));
  // Let posted follow-ups (disconnect callbacks, closes) run.
  io.poll();
  if (!done) throw std::runtime_error("test coroutine did not finish");
  if (failure) std::rethrow_exception(failure);
}

// Gives the other tasks on the executor a turn.
inline asio::awaitable<void> yieldTurns(int turns = 20) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i)
    co_await asio::post(executor, asio::use_awaitable);
}

}  // namespace velmora::socket::testing
