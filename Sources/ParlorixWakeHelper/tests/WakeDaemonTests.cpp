#include "ParlorixWakeHelper/WakeDaemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "ParlorixWakeHelper/tests/FakePowerEvents.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"
#include "ParlorixWakeKit/WakeHelperProtocol.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
constexpr double referenceOffset = 978'307'200;
// 2026-01-01 00:00:00 UTC counted from 2001.
constexpr double now = 788'918'400;
const std::string own(WakeHelper::eventOwner);

class WakeDaemonTests : public ::testing::Test {
 protected:
  WakeDaemonTests() {
    service = std::make_shared<WakeService>(
        "requirement", events, [this] { return clock; },
        [this](const PeerCredentials&, const std::string&) { return admit; });
    daemon = std::make_unique<WakeDaemon>(context, service, 1ms);
  }

  // Sends the lines on one connection and returns the reply lines the helper
  // wrote before it closed its end or the lines ran out.
  std::vector<std::string> exchange(std::vector<std::string> lines) {
    WakeDaemon::Socket client(context), helper(context);
    asio::local::connect_pair(client, helper);
    asio::co_spawn(context, daemon->serve(std::move(helper), PeerCredentials{1000, 42}),
                   asio::detached);
    std::vector<std::string> replies;
    asio::co_spawn(context, talk(client, lines, replies), asio::detached);
    context.run();
    context.restart();
    return replies;
  }

  static asio::awaitable<void> talk(WakeDaemon::Socket& client, std::vector<std::string>& lines,
                                    std::vector<std::string>& replies) {
    std::string buffer;
    for (std::string& line : lines) {
      line += '\n';
      auto [written, n] = co_await asio::async_write(client, asio::buffer(line),
                                                     asio::as_tuple(asio::use_awaitable));
      if (written) break;
      auto [error, length] = co_await asio::async_read_until(
          client, asio::dynamic_buffer(buffer), '\n', asio::as_tuple(asio::use_awaitable));
      if (error) break;
      replies.push_back(buffer.substr(0, length - 1));
      buffer.erase(0, length);
    }
    client.close();
  }

  std::string setWakes(std::vector<double> times) {
    return WakeHelperXPC::encode(WakeHelperXPC::SetWakes{std::move(times)});
  }

  asio::io_context context;
  std::chrono::system_clock::time_point clock{std::chrono::seconds(788'918'400 + 978'307'200)};
  std::shared_ptr<FakePowerEvents> events = std::make_shared<FakePowerEvents>();
  bool admit = true;
  std::shared_ptr<WakeService> service;
  std::unique_ptr<WakeDaemon> daemon;
};

TEST_F(WakeDaemonTests, SetsAndListsWakesWithinTheLimits) {
  events->events = {{now + 500, "org.other", "wake"}};
  std::vector<double> nine;
  for (int i = 1; i <= 9; ++i)
    nine.push_back(now + 100 * i);
  const std::string current = WakeHelperXPC::encode(WakeHelperXPC::CurrentWakes{});

  auto replies = exchange({setWakes({now + 300.5, now + 100}), current, setWakes(nine),
                           setWakes({now - 1}), setWakes({now + 367 * 86'400.0}), current});
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(WakeHelperXPC::decodeSetWakesReply(replies[0]), std::nullopt);
  EXPECT_EQ(WakeHelperXPC::decodeCurrentWakesReply(replies[1]),
            (std::vector<double>{now + 100, now + 300}));
  EXPECT_EQ(WakeHelperXPC::decodeSetWakesReply(replies[2]),
            "9 wakes asked for; at most 8 are kept.");
  EXPECT_EQ(WakeHelperXPC::decodeSetWakesReply(replies[3]), "A wake time is not in the future.");
  EXPECT_EQ(WakeHelperXPC::decodeSetWakesReply(replies[4]),
            "A wake time is more than a year ahead.");
  EXPECT_EQ(WakeHelperXPC::decodeCurrentWakesReply(replies[5]),
            (std::vector<double>{now + 100, now + 300}));
  // The other owner's wake was never touched.
  EXPECT_EQ(events->events.front(), (PowerEvent{now + 500, "org.other", "wake"}));
  EXPECT_FALSE(service->idle());  // the connection's end was just now
}

TEST_F(WakeDaemonTests, ClosesOnWhatIsNoMessage) {
  const std::string tooLong(WakeHelperXPC::maximumLine + 10, '[');
  for (const std::string& bad : {std::string("{\"method\":\"rm -rf /\"}"), tooLong}) {
    auto replies = exchange({bad, setWakes({now + 100})});
    EXPECT_TRUE(replies.empty());
  }
  EXPECT_EQ(events->changes, 0);
}

TEST_F(WakeDaemonTests, ARefusedPeerIsNeverRead) {
  admit = false;
  auto replies = exchange({setWakes({now + 100})});
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(events->changes, 0);
}

TEST_F(WakeDaemonTests, AnAcceptThatKeepsFailingDoesNotSpin) {
  // An acceptor that never listens fails every accept at once.
  const auto path = std::filesystem::temp_directory_path() /
                    ("wake-daemon-" + std::to_string(::getpid()) + ".sock");
  std::filesystem::remove(path);
  WakeDaemon::Acceptor acceptor(context);
  acceptor.open();
  acceptor.bind(WakeDaemon::Acceptor::endpoint_type(path.string()));
  daemon->listen(std::move(acceptor));
  auto busy = [] {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  };
  const auto before = busy();
  context.run_for(200ms);
  EXPECT_LT(busy() - before, 50ms);
  std::filesystem::remove(path);
}

TEST_F(WakeDaemonTests, StopsTheLoopOnceIdle) {
  daemon->watchIdle();
  // The clock never moves: no idle exit however many ticks pass.
  asio::steady_timer wait(context, 20ms);
  wait.async_wait([this](auto) { context.stop(); });
  context.run();
  context.restart();
  EXPECT_FALSE(daemon->idleExit());

  clock += WakeService::idleLimit;
  context.run();
  EXPECT_TRUE(daemon->idleExit());
}

}  // namespace
}  // namespace parlorix
