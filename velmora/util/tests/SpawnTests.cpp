// Work spawned with nobody awaiting it: what escapes it reaches the client's
// log at the error level, with the words it was started with.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velmora/util/Spawn.hpp"

namespace velmora::util {
namespace {

namespace asio = boost::asio;

struct Lines : log::Logger {
  std::mutex mu;
  std::vector<std::pair<Level, std::string>> lines;
  log::LoggerPtr Sub(std::string_view) override { return log::Noop(); }
  void write(Level level, std::string line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(level, std::move(line));
  }
};

TEST(SpawnLogged, WhatEscapesTheWorkIsLoggedAsAnError) {
  asio::io_context io;
  auto log = std::make_shared<Lines>();
  spawnLogged(
      io.get_executor(),
      [reason = std::string("the peer reset the connection")]() -> asio::awaitable<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::runtime_error(reason);
      },
      log, "Reading the websocket");
  spawnLogged(
      io.get_executor(), []() -> asio::awaitable<void> { co_return; }(), log, "Work that ends");
  io.run();
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(log->lines[0].first, log::Logger::Level::Error);
  EXPECT_EQ(log->lines[0].second, "Reading the websocket failed: the peer reset the connection");
}

}  // namespace
}  // namespace velmora::util
