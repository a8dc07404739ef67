// Spawned work that nobody awaits: what escapes it reaches the log with the
// words it was started with, a callable's captures outlive its suspensions,
// and the cancellation it is given reaches it.
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;

std::filesystem::path logFolder() {
  return std::filesystem::temp_directory_path() / ("parlorix-spawn-" + std::to_string(::getpid()));
}

// Takes the folder away once every test has read the log.
struct LogFolder : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(logFolder()); }
};
[[maybe_unused]] auto* const logFolderEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogFolder);

// The log of this test process, in a folder of its own.
std::string logText() {
  static const bool named = [] {
    std::filesystem::create_directories(logFolder());
    LogSink::useFolder(logFolder());
    return true;
  }();
  (void)named;
  std::ifstream in(*LogSink::file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SpawnLogged, WhatEscapesTheWorkIsLoggedWithItsWords) {
  logText();
  asio::io_context io;
  spawnLogged(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::runtime_error("the disk is full");
      }(),
      "outbox", "the outbox stopped");
  // The callable's captures are used after a suspension.
  spawnLogged(
      io.get_executor(),
      [reason = std::string(200, 'x')]() -> asio::awaitable<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::runtime_error(reason);
      },
      "wake", "a peer's session ended");
  spawnLogged(
      io.get_executor(), []() -> asio::awaitable<void> { throw 7; }, "wake", "a bare throw");
  spawnLogged(
      io.get_executor(), []() -> asio::awaitable<void> { co_return; }, "wake", "work that ends");
  EXPECT_NO_THROW(io.run());
  const std::string text = logText();
  EXPECT_NE(text.find("error [outbox] the outbox stopped: the disk is full\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("error [wake] a peer's session ended: " + std::string(200, 'x') + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("error [wake] a bare throw: unknown error\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("work that ends"), std::string::npos) << text;
}

// The slot given reaches the work: an hour's wait ends at once, and the
// cancellation the work does not catch is logged like any failure.
TEST(SpawnLogged, TheGivenSlotCancelsTheWork) {
  logText();
  asio::io_context io;
  asio::cancellation_signal cancel;
  spawnLogged(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
      },
      "outbox", "the cancelled task", cancel.slot());
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_NO_THROW(io.run());
  EXPECT_NE(logText().find("error [outbox] the cancelled task: "), std::string::npos);
}

}  // namespace
}  // namespace parlorix
