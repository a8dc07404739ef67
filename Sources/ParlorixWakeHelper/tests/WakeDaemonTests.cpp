/*
 * Drives the daemon and a real WakeService over connected socket pairs, with the clock, the peer
 * check and the event list replaced by fixture fields that a test may reassign. Where a test needs
 * a connection, it spawns serve() on one end and plays the client on the other. The tests run the
 * shared io_context themselves, so loop work happens on the test's own thread while peer checks
 * run on the daemon's threads. Idleness follows the fake clock, whereas ticks and deadlines pass
 * in real time.
 */
#include "ParlorixWakeHelper/WakeDaemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "ParlorixPlatform/power/PowerWakeRegistry.hpp"
#include "ParlorixWakeHelper/SystemPowerEvents.hpp"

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
    // The lambdas look up eventsOf, clock and check at the moment of the call, so a test that
    // assigns these fields later still changes how this service behaves.
    service = std::make_shared<WakeService>(
        "requirement", [this](std::uint32_t uid) { return eventsOf(uid); },
        [this] { return clock; },
        [this](const PeerCredentials& peer, const std::string&) { return check(peer); });
    // A 1 ms idle tick keeps the idle test quick, and the 2 s connection deadline falls inside the
    // 5 s that exchange() allows.
    daemon = std::make_unique<WakeDaemon>(context, service, 1ms, 2s);
  }

  // Sends the lines on one connection and returns the reply lines the helper
  // wrote before it closed its end or the lines ran out.
  std::vector<std::string> exchange(std::vector<std::string> lines, std::uint32_t uid = 1000) {
    WakeDaemon::Socket client(context), helper(context);
    asio::local::connect_pair(client, helper);
    asio::co_spawn(context, daemon->serve(std::move(helper), PeerCredentials{uid, 42}),
                   asio::detached);
    std::vector<std::string> replies;
    asio::co_spawn(context, talk(client, lines, replies), asio::detached);
    // Returns as soon as no work is left, so 5 s is only a ceiling. Running out of work stops the
    // context, and without restart() the next run would return at once.
    context.run_for(5s);
    context.restart();
    return replies;
  }

  // The coroutine keeps references, so the caller must hold the socket, lines and replies alive
  // until the context has finished it.
  static asio::awaitable<void> talk(WakeDaemon::Socket& client, std::vector<std::string>& lines,
                                    std::vector<std::string>& replies) {
    std::string buffer;
    for (std::string& line : lines) {
      line += '\n';
      // as_tuple hands errors back as values, so a helper that hangs up ends the loop instead of
      // throwing out of the coroutine.
      auto [written, n] = co_await asio::async_write(client, asio::buffer(line),
                                                     asio::as_tuple(asio::use_awaitable));
      if (written) break;
      auto [error, length] = co_await asio::async_read_until(
          client, asio::dynamic_buffer(buffer), '\n', asio::as_tuple(asio::use_awaitable));
      if (error) break;
      // Drops the newline. length covers one line only; bytes read beyond it stay in buffer for
      // the next round.
      replies.push_back(buffer.substr(0, length - 1));
      buffer.erase(0, length);
    }
    client.close();
  }

  std::string setWakes(std::vector<double> times) {
    return WakeHelperXPC::encode(WakeHelperXPC::SetWakes{std::move(times)});
  }

  asio::io_context context;
  // Unix time 1,767,225,600, which the service converts back to exactly `now`.
  std::chrono::system_clock::time_point clock{std::chrono::seconds(788'918'400 + 978'307'200)};
  std::shared_ptr<FakePowerEvents> events = std::make_shared<FakePowerEvents>();
  bool admit = true;
  std::function<std::shared_ptr<PowerEvents>(std::uint32_t)> eventsOf = [this](std::uint32_t) {
    return events;
  };
  std::function<bool(const PeerCredentials&)> check = [this](const PeerCredentials&) {
    return admit;
  };
  std::shared_ptr<WakeService> service;
  // Declared last and so destroyed first, while the service, check and clock that its threads may
  // use still exist.
  std::unique_ptr<WakeDaemon> daemon;
};

TEST_F(WakeDaemonTests, SetsAndListsWakesWithinTheLimits) {
  events->events = {{now + 500, "org.other", "wake"}};
  std::vector<double> nine;
  for (int i = 1; i <= 9; ++i)
    nine.push_back(now + 100 * i);
  const std::string current = WakeHelperXPC::encode(WakeHelperXPC::CurrentWakes{});

  // Six requests share one connection: the refused ones must neither close it nor disturb the
  // stored list. The first list is sent out of order and with a fraction, yet comes back sorted
  // and with 300.5 cut to 300. 367 days is more than a year, leap or not.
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
    // The valid request after the bad line would raise `changes` if the helper went on reading.
    auto replies = exchange({bad, setWakes({now + 100})});
    EXPECT_TRUE(replies.empty());
  }
  EXPECT_EQ(events->changes, 0);
}

TEST_F(WakeDaemonTests, ARefusedPeerIsNeverRead) {
  admit = false;
  // A well-formed request, so only the failed check can explain the missing reply and the
  // untouched list.
  auto replies = exchange({setWakes({now + 100})});
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(events->changes, 0);
}

TEST_F(WakeDaemonTests, AnAcceptThatKeepsFailingDoesNotSpin) {
  // An acceptor that never listens fails every accept at once.
  const auto path = std::filesystem::temp_directory_path() /
                    ("wake-daemon-" + std::to_string(::getpid()) + ".sock");
  // A socket file left by an earlier run with the same process id would make bind() fail.
  std::filesystem::remove(path);
  WakeDaemon::Acceptor acceptor(context);
  acceptor.open();
  acceptor.bind(WakeDaemon::Acceptor::endpoint_type(path.string()));
  daemon->listen(std::move(acceptor));
  // CPU time of this thread, which also runs the loop: retrying without a pause would burn nearly
  // all of the 200 ms, while waiting between attempts stays below 50.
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
  // Some twenty 1 ms ticks fit into this real time; then the loop is stopped from outside, as the
  // pending tick would keep it running.
  wait.async_wait([this](auto) { context.stop(); });
  context.run();
  context.restart();
  EXPECT_FALSE(daemon->idleExit());

  // Reaching the limit exactly is enough, so the next tick stops the loop and the unbounded run()
  // below returns.
  clock += WakeService::idleLimit;
  context.run();
  EXPECT_TRUE(daemon->idleExit());
}

TEST_F(WakeDaemonTests, EachUserSetsAndListsOnlyItsOwnWakes) {
  // A writable array, since mkdtemp() puts the chosen name over the X's.
  char pattern[] = "/tmp/wake-daemon-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  std::ofstream(folder / "wakealarm") << "";
  // One registry serves both users, on the fixture's clock so that its present matches the
  // service's.
  auto registry = std::make_shared<platform::PowerWakeRegistry>(
      folder / "wakes.json", folder / "wakealarm", [this] { return clock; });
  eventsOf = [registry](std::uint32_t uid) {
    return std::make_shared<SystemPowerEvents>(registry, uid);
  };
  const std::string current = WakeHelperXPC::encode(WakeHelperXPC::CurrentWakes{});
  auto listed = [&](std::uint32_t uid) {
    auto replies = exchange({current}, uid);
    // -1 equals no expected list, so a missing reply fails the comparison.
    return replies.size() == 1 ? WakeHelperXPC::decodeCurrentWakesReply(replies[0])
                               : std::vector<double>{-1};
  };

  ASSERT_EQ(exchange({setWakes({now + 100, now + 200})}, 1000).size(), 1u);
  // Another user's empty list clears only its own.
  ASSERT_EQ(exchange({setWakes({})}, 1001).size(), 1u);
  EXPECT_EQ(listed(1000), (std::vector<double>{now + 100, now + 200}));
  ASSERT_EQ(exchange({setWakes({now + 50, now + 200})}, 1001).size(), 1u);
  EXPECT_EQ(listed(1001), (std::vector<double>{now + 50, now + 200}));
  EXPECT_EQ(listed(1000), (std::vector<double>{now + 100, now + 200}));
  // User 1001 also has a wake at now + 200; dropping user 1000's must not take that one along.
  ASSERT_EQ(exchange({setWakes({now + 300})}, 1000).size(), 1u);
  EXPECT_EQ(listed(1000), (std::vector<double>{now + 300}));
  EXPECT_EQ(listed(1001), (std::vector<double>{now + 50, now + 200}));
  // The alarm serves the earliest wake of any user.
  std::ifstream alarm(folder / "wakealarm");
  std::string programmed;
  std::getline(alarm, programmed);
  // User 1001's now + 50 comes before user 1000's now + 300: 788,918,450 + 978,307,200 =
  // 1,767,225,650 in Unix seconds.
  EXPECT_EQ(programmed, std::to_string(static_cast<long long>(now + 50 + referenceOffset)));
  std::filesystem::remove_all(folder);
}

TEST_F(WakeDaemonTests, APeerStillBeingCheckedHoldsUpNoOther) {
  // The first peer's check lasts until the second peer has had its answer.
  std::promise<void> secondAnswered;
  std::shared_future<void> answered = secondAnswered.get_future().share();
  std::atomic<bool> waitedForTheSecond = false;
  check = [&](const PeerCredentials& peer) {
    // Waits at most 1 s, inside the 2 s deadline. If checks ran on the loop's thread, the second
    // peer could not be answered meanwhile and the wait would time out, leaving false.
    if (peer.uid == 1) waitedForTheSecond = answered.wait_for(1s) == std::future_status::ready;
    return true;
  };
  WakeDaemon::Socket stalled(context), helper(context);
  asio::local::connect_pair(stalled, helper);
  asio::co_spawn(context, daemon->serve(std::move(helper), PeerCredentials{1, 7}), asio::detached);

  WakeDaemon::Socket client(context), other(context);
  asio::local::connect_pair(client, other);
  asio::co_spawn(context, daemon->serve(std::move(other), PeerCredentials{1000, 42}),
                 asio::detached);
  std::vector<std::string> lines{WakeHelperXPC::encode(WakeHelperXPC::CurrentWakes{})};
  std::vector<std::string> replies;
  // Once the second exchange is over, frees the first check and hangs up its client, so the loop
  // can run out of work before the 3 s are up.
  asio::co_spawn(context, talk(client, lines, replies), [&](std::exception_ptr) {
    secondAnswered.set_value();
    stalled.close();
  });
  context.run_for(3s);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_TRUE(waitedForTheSecond);
}

TEST_F(WakeDaemonTests, AConnectionEndsAtItsDeadline) {
  // The 50 ms deadline lies well within the 500 ms that each case runs.
  daemon = std::make_unique<WakeDaemon>(context, service, 1h, 50ms);
  struct Stall {
    const char* what;
    std::function<bool(const PeerCredentials&)> check;
    std::string sent;
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The held-up check comes last, so `check` is not reassigned while a thread is still inside it.
  const std::vector<Stall> stalls = {
      {"a peer that sends nothing", [](const PeerCredentials&) { return true; }, ""},
      {"a peer that sends half a line", [](const PeerCredentials&) { return true; },
       "{\"method\":"},
      {"a check that does not end",
       [released](const PeerCredentials&) {
         released.wait_for(1s);
         return true;
       },
       ""},
  };
  for (const Stall& stall : stalls) {
    check = stall.check;
    WakeDaemon::Socket client(context), helper(context);
    asio::local::connect_pair(client, helper);
    asio::write(client, asio::buffer(stall.sent));
    asio::co_spawn(context, daemon->serve(std::move(helper), PeerCredentials{1000, 42}),
                   asio::detached);
    std::string ignored;
    boost::system::error_code closed;
    // Reads without a length limit, so it completes only with an error: end of file once the
    // helper closes. If the connection stayed open, `closed` would keep its no-error value and
    // fail the comparison.
    asio::async_read(client, asio::dynamic_buffer(ignored),
                     [&](boost::system::error_code e, std::size_t) { closed = e; });
    context.run_for(500ms);
    context.restart();
    EXPECT_EQ(closed, asio::error::eof) << stall.what;
  }
  release.set_value();
  // Once its threads are done, the verdicts they posted are all in the loop.
  daemon.reset();
  context.poll();
  // Every connection was counted down, the abandoned check's too.
  clock += WakeService::idleLimit;
  // idle() needs a count of zero as well as the elapsed time, so a single connection not counted
  // down would fail here.
  EXPECT_TRUE(service->idle());
}

TEST_F(WakeDaemonTests, AFloodOfConnectionsLeavesNoQueueOfChecksBehind) {
  daemon = std::make_unique<WakeDaemon>(context, service, 1h, 50ms);
  // Every check thread is held up; the connections behind them wait in the
  // queue past their deadline.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> checked = 0;
  check = [&](const PeerCredentials&) {
    ++checked;
    released.wait_for(2s);
    return true;
  };
  std::vector<std::unique_ptr<WakeDaemon::Socket>> clients;
  // Twenty more connections than threads, so twenty are left queued behind the blocked checks.
  const int flood = WakeDaemon::checkThreads + 20;
  for (int i = 0; i < flood; ++i) {
    auto client = std::make_unique<WakeDaemon::Socket>(context);
    WakeDaemon::Socket helper(context);
    asio::local::connect_pair(*client, helper);
    asio::co_spawn(context, daemon->serve(std::move(helper), PeerCredentials{1000, 42}),
                   asio::detached);
    // Kept open so that the deadline, not a client hanging up, ends the connections.
    clients.push_back(std::move(client));
  }
  // Six times the deadline, yet short of the 2 s after which the held checks would let go by
  // themselves.
  context.run_for(300ms);
  release.set_value();
  daemon.reset();
  context.restart();
  context.poll();
  // Connections that expired in the queue must be skipped rather than checked late; had their
  // checks run, the count would be higher by 20.
  EXPECT_EQ(checked, static_cast<int>(WakeDaemon::checkThreads));
  clock += WakeService::idleLimit;
  EXPECT_TRUE(service->idle());
}

}  // namespace
}  // namespace parlorix
