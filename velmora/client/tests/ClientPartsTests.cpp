// The client's parts built alone, without a client or a server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "velmora/client/AppStateLimits.hpp"
#include "velmora/client/DeviceCache.hpp"
#include "velmora/client/EventHandlers.hpp"
#include "velmora/client/HistoryNotices.hpp"
#include "velmora/client/MediaConnCache.hpp"
#include "velmora/client/PlaintextClears.hpp"
#include "velmora/client/PrivacyTokenTimes.hpp"
#include "velmora/client/ResponseWaiters.hpp"
#include "velmora/client/RetryReceiptState.hpp"
#include "velmora/client/RetryRequestState.hpp"
#include "velmora/client/UnsyncedBursts.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using types::JID;

JID user(const std::string& number) {
  return types::NewJID(number, types::DefaultUserServer);
}

// Lets every task that is ready run once.
asio::awaitable<void> yieldOnce() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(DeviceCache, ALookupAndItsFillAreOneStepForOtherTasks) {
  asio::io_context io;
  DeviceCache cache(io.get_executor());
  std::vector<std::string> trace;
  std::optional<deviceCache> seen;
  // The coroutine reaches cache and trace through the lambda object, so the lambda must outlive
  // its run; as a named local it does. The same goes for the reader.
  auto filler = [&]() -> asio::awaitable<void> {
    auto first = co_await cache.lock();
    // A Held that moved lets go of the lock once, when its last owner ends.
    auto held = std::move(first);
    trace.push_back("filler holds");
    CO_REQUIRE(held.find(user("1555")) == nullptr);
    // The reader can run at these points, and a lock that did not hold across a suspension would
    // let it in before the entry is put.
    for (int i = 0; i < 3; ++i)
      co_await yieldOnce();
    held.put(user("1555"), deviceCache{{user("1555")}, "2:abc"});
    trace.push_back("filler done");
  };
  auto reader = [&]() -> asio::awaitable<void> {
    auto held = co_await cache.lock();
    trace.push_back("reader holds");
    // Copied while the lock is held, because the pointer leads into the cache and the next line
    // erases the entry.
    if (const deviceCache* found = held.find(user("1555"))) seen = *found;
    held.erase(user("1555"));
  };
  asio::co_spawn(io, filler(), asio::detached);
  asio::co_spawn(io, reader(), asio::detached);
  io.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"filler holds", "filler done", "reader holds"}));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->dhash, "2:abc");

  // The lock is free again and the reader's erase took the entry away.
  bool relocked = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto held = co_await cache.lock();
        relocked = true;
        EXPECT_EQ(held.size(), 0u);
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(relocked);
}

TEST(ResponseWaiters, AnswersGoToTheNewestWaiterOfAnIdAndTheStreamEndToAll) {
  asio::io_context io;
  ResponseWaiters waiters(io.get_executor());
  auto take = [](const std::shared_ptr<ResponseQueue>& queue) {
    std::optional<binary::Node> got;
    // try_receive does not wait: with an empty open queue the handler is not called, and a closed
    // one reports an error, so both give an empty result.
    queue->try_receive([&](boost::system::error_code ec, binary::Node node) {
      if (!ec) got = std::move(node);
    });
    return got;
  };
  auto answer = [](std::string tag, std::string id) {
    return binary::Node(std::move(tag), binary::AttrMap{{"id", std::move(id)}});
  };

  // A resend under the same id replaces the first waiter; cancelling the
  // first one afterwards must not take the id from the second.
  auto first = waiters.wait("1");
  auto second = waiters.wait("1");
  waiters.cancel("1", first);
  EXPECT_TRUE(waiters.deliver(answer("ack", "1")));
  EXPECT_FALSE(take(first));
  auto got = take(second);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Tag, "ack");
  // Answered once: the id is free again, and other tags never answer.
  EXPECT_FALSE(waiters.deliver(answer("iq", "1")));
  waiters.wait("2");
  EXPECT_FALSE(waiters.deliver(answer("message", "2")));

  // The stream's end reaches every waiter; one whose slot is already taken
  // is closed instead.
  auto full = waiters.wait("3");
  full->try_send(boost::system::error_code{}, answer("iq", "3"));
  auto open = waiters.wait("4");
  waiters.answerAll(binary::Node("xmlstreamend"));
  got = take(open);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Tag, "xmlstreamend");
  EXPECT_FALSE(full->is_open());
  EXPECT_FALSE(waiters.deliver(answer("iq", "4")));
}

struct FakeWallClock {
  Time now = UnixTime(1'700'000'000);
  std::shared_ptr<Timing> timing() {
    auto t = std::make_shared<Timing>();
    // The function reads now through the clock object at each call, so moving now takes effect at
    // once. The clock must outlive the parts that hold this timing.
    t->wallNow = [this] { return now; };
    return t;
  }
};

TEST(PrivacyTokenTimes, ExpiredTimesArePrunedAtMostOnceABucket) {
  FakeWallClock clock;
  PrivacyTokenTimes times(clock.timing());
  // Taken at the start and not moved with the clock, so user 2, set to one second before it, is
  // already expired when it is written.
  const Time cutoff = privacyTokenCutoff(clock.now);
  times.set(user("1"), clock.now);
  // Within the same bucket nothing is pruned, not even an expired time.
  clock.now += std::chrono::hours(1);
  times.set(user("2"), cutoff - std::chrono::seconds(1));
  // This write follows the expired one and gives the map an occasion to prune; the check below
  // shows that it does not do so within the bucket.
  times.set(user("3"), clock.now);
  EXPECT_EQ(times.get(user("2")), cutoff - std::chrono::seconds(1));
  // A bucket later the next write prunes what expired by then.
  clock.now += std::chrono::seconds(TokenBucketSeconds);
  // A write is what triggers the pruning. User 1, stored at the start, is one bucket and an hour
  // old by now and still counts as live.
  times.set(user("3"), clock.now);
  EXPECT_TRUE(IsZero(times.get(user("2"))));
  EXPECT_FALSE(IsZero(times.get(user("1"))));
  // A known contact keeps its time; an unknown one adopts only a live one.
  EXPECT_TRUE(times.validateAndSet(user("1"), Time{}));
  EXPECT_FALSE(times.validateAndSet(user("4"), UnixTime(1)));
  EXPECT_TRUE(IsZero(times.get(user("4"))));
}

TEST(MediaConnCache, ConcurrentRefreshesShareOneQueryUntilTheConnectionExpires) {
  asio::io_context io;
  FakeWallClock clock;
  MediaConnCache cache(io.get_executor(), clock.timing());
  int queries = 0;
  auto query = [&]() -> asio::awaitable<std::shared_ptr<const MediaConn>> {
    ++queries;
    // Suspends in the middle of the query so that the second refresh arrives while the first is
    // under way. Without it the query would finish in one go and the overlap would not be tested.
    co_await yieldOnce();
    auto conn = std::make_shared<MediaConn>();
    conn->TTL = 60;
    conn->FetchedAt = clock.now;
    co_return conn;
  };
  std::vector<std::shared_ptr<const MediaConn>> got;
  auto refresh = [&](bool force) -> asio::awaitable<void> {
    got.push_back(co_await cache.refresh(force, query));
  };
  // The refreshes are all spawned before the loop runs, so they overlap. The restart is needed
  // because a loop that ran out of work stays stopped, and run would return at once.
  auto run = [&](std::vector<bool> forces) {
    for (bool force : forces)
      asio::co_spawn(io, refresh(force), asio::detached);
    io.restart();
    io.run();
  };
  run({false, false});
  EXPECT_EQ(queries, 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  // The connection lives 60 seconds from FetchedAt, so 61 puts it past its end and an unforced
  // refresh queries again.
  clock.now += std::chrono::seconds(61);
  run({false});
  EXPECT_EQ(queries, 2);
  run({true});
  EXPECT_EQ(queries, 3);

  // A failed query leaves nothing cached.
  bool failed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await cache.refresh(true, []() -> asio::awaitable<std::shared_ptr<const MediaConn>> {
            throw Error("no answer");
            // Not reached, but a co_return is what makes the lambda a coroutine, so that the error
            // is thrown when the query is awaited and not when it is called.
            co_return nullptr;
          });
        } catch (const Error&) {
          failed = true;
        }
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(failed);
  // The clock has not moved since the third query, so that connection would still be live; the
  // failure dropped it as well.
  EXPECT_FALSE(cache.current());
}

TEST(EventHandlers, AHandlerThatChangesTheListDoesNotChangeTheDispatchUnderWay) {
  EventHandlers handlers;
  std::vector<std::string> calls;
  // Captured by reference because an id is known only once add returns, after its handler is
  // written. Both are set before the first dispatch.
  std::uint32_t self = 0;
  std::uint32_t next = 0;
  self = handlers.add([&](const types::events::Event&) {
    calls.push_back("first");
    EXPECT_TRUE(handlers.remove(self));
    EXPECT_TRUE(handlers.remove(next));
    handlers.add([&](const types::events::Event&) {
      calls.push_back("added");
      return true;
    });
    return true;
  });
  next = handlers.add([&](const types::events::Event&) {
    calls.push_back("second");
    return true;
  });
  // Both handlers return true and dispatch returns false for it, so the two results have opposite
  // senses. The second handler still runs although the first removed it, and the added one has to
  // wait for the next dispatch.
  EXPECT_FALSE(handlers.dispatch(types::events::Connected{}, *util::log::Noop()));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  EXPECT_FALSE(handlers.dispatch(types::events::Connected{}, *util::log::Noop()));
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
}

TEST(RetryReceiptCounts, TheFirstReceiptContinuesTheSendersCount) {
  RetryReceiptCounts counts;
  // The sender already retried twice from its side: this is the third.
  EXPECT_EQ(counts.next("a", 2), 3);
  // The count passed in matters for the first receipt alone: a goes 2 + 1 = 3, then 4 although 2
  // is passed again, and the 7 passed for b on its second call is ignored.
  EXPECT_EQ(counts.next("a", 2), 4);
  EXPECT_EQ(counts.next("b", 0), 1);
  EXPECT_EQ(counts.next("b", 7), 2);
}

TEST(IncomingRetryCounts, EachDeviceAndMessageCountsOnItsOwn) {
  IncomingRetryCounts counts;
  const JID phone = types::NewADJID("1555", 0, 1);
  EXPECT_EQ(counts.next(phone, "m1"), 1);
  EXPECT_EQ(counts.next(phone, "m1"), 2);
  EXPECT_EQ(counts.next(phone, "m2"), 1);
  EXPECT_EQ(counts.next(types::NewADJID("1555", 0, 2), "m1"), 1);
}

TEST(SessionRecreations, ARepeatedRetryRebuildsTheSessionAtMostOnceAnHour) {
  // One object is carried through the whole table, so a step depends on the rebuild times left by
  // those before it. A step added in the middle can change what later ones expect.
  SessionRecreations recreations;
  const Time start = UnixTime(1'700'000'000);
  const JID peer = user("1555");
  struct Step {
    const char* what;
    bool hasSession;
    int retryCount;
    Time at;
    bool recreate;
  };
  // The interval must be exceeded, not just reached. The rebuild without a session at minute 59
  // restarts the wait, so a retry at minute 59 plus the interval is refused and one at minute 60
  // plus the interval is allowed.
  const Step steps[] = {
      {"a first retry with a session is answered from it", true, 1, start, false},
      {"a second retry never rebuilt before rebuilds", true, 2, start, true},
      {"within the hour it does not again", true, 3, start + std::chrono::minutes(59), false},
      {"no session rebuilds at any count", false, 1, start + std::chrono::minutes(59), true},
      {"which counts as the last rebuild", true, 2,
       start + std::chrono::minutes(59) + SessionRecreations::Interval, false},
      {"over an hour after it rebuilds", true, 2,
       start + std::chrono::minutes(60) + SessionRecreations::Interval, true},
  };
  for (const Step& step : steps) {
    const auto [reason, recreate] =
        recreations.decide(peer, step.hasSession, step.retryCount, step.at);
    EXPECT_EQ(recreate, step.recreate) << step.what;
    EXPECT_EQ(reason.empty(), !step.recreate) << step.what;
  }
  // Another peer has a history of its own.
  EXPECT_TRUE(recreations.decide(user("1666"), true, 2, start + std::chrono::minutes(61)).second);
}

TEST(AppStateBackoff, AFetchWaitsForTheServersBackoffOfItsCollectionOnly) {
  AppStateBackoff backoff;
  const Time now = UnixTime(1'700'000'000);
  backoff.backOff("regular", now, 0);
  EXPECT_FALSE(backoff.until("regular", now).has_value());
  backoff.backOff("regular", now, 30);
  // The result is the end time itself: a back-off of 30 seconds set at now gives now + 30 at
  // second 29, and at second 30 it is already over.
  EXPECT_EQ(backoff.until("regular", now + std::chrono::seconds(29)),
            now + std::chrono::seconds(30));
  EXPECT_FALSE(backoff.until("regular", now + std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(backoff.until("critical_block", now).has_value());
  // A refusal without a back-off keeps the one in force.
  backoff.backOff("regular", now, -1);
  EXPECT_TRUE(backoff.until("regular", now).has_value());
}

TEST(AppStateKeyRequests, AKeyIsAskedForAtMostOnceADay) {
  AppStateKeyRequests requests;
  const Time now = UnixTime(1'700'000'000);
  EXPECT_FALSE(requests.asked("0a"));
  EXPECT_TRUE(requests.ask("0a", now));
  EXPECT_TRUE(requests.asked("0a"));
  // A full interval is not enough; one second more is, as the later ask for the same key shows.
  // This refusal also leaves the stored time alone, or that ask would be refused too.
  EXPECT_FALSE(requests.ask("0a", now + AppStateKeyRequests::Interval));
  EXPECT_TRUE(requests.ask("0b", now));
  EXPECT_TRUE(requests.ask("0a", now + AppStateKeyRequests::Interval + std::chrono::seconds(1)));
  // The day runs from the last ask, not the first.
  EXPECT_FALSE(requests.ask("0a", now + 2 * AppStateKeyRequests::Interval));
}

TEST(HistoryNotices, ANoticeQueuedAsTheLoopEndsStartsItAgain) {
  asio::io_context io;
  HistoryNotices notices(io.get_executor());
  EXPECT_EQ(notices.queue(), notices.queue());
  // Claiming succeeds for one caller at a time, which keeps a second loop from starting while one
  // is running.
  EXPECT_TRUE(notices.claimLoop());
  EXPECT_FALSE(notices.claimLoop());
  // Nothing waiting: the loop stays ended and may be claimed anew.
  EXPECT_FALSE(notices.loopEnded());
  EXPECT_TRUE(notices.claimLoop());
  for (std::size_t i = 0; i < HistoryNotices::Capacity; ++i)
    EXPECT_TRUE(notices.queue()->try_send(boost::system::error_code{}, nullptr));
  EXPECT_FALSE(notices.queue()->try_send(boost::system::error_code{}, nullptr));
  // A notice is waiting: the ended loop is claimed again for its restart.
  EXPECT_TRUE(notices.loopEnded());
  // Because loopEnded kept the claim for the restart, no one else can take it now.
  EXPECT_FALSE(notices.claimLoop());
}

TEST(PlaintextClears, OnlyTheClearsAWriteTookAreForgottenWhenItCommits) {
  PlaintextClears clears;
  const store::Hash32 a{1}, b{2}, c{3};
  clears.add(a);
  clears.add(b);
  // Taking returns the hashes but does not forget them; they go when done is told that the write
  // has committed. Clears of a write that did not commit are therefore still there for the next
  // one.
  const auto written = clears.take();
  // Added after the write took its clears: it waits for the next write.
  clears.add(c);
  clears.done(written);
  EXPECT_FALSE(clears.waiting(a));
  EXPECT_FALSE(clears.waiting(b));
  EXPECT_TRUE(clears.waiting(c));
  EXPECT_EQ(clears.take(), (std::vector<store::Hash32>{c}));
  for (std::uint8_t i = 0; !clears.full(); ++i)
    clears.add(store::Hash32{i});
  EXPECT_EQ(clears.take().size(), PlaintextClears::Limit);
}

// A store whose syncs the test ends by hand, as the syncing thread would.
struct HeldSyncs {
  std::vector<std::string>& trace;
  std::vector<std::function<void(std::exception_ptr)>> waiting;

  // Without needsSync the sync function stays empty, which marks a commit that needs none of its
  // own. The lambdas hold this, so the HeldSyncs must outlive the use of the commits made from it.
  store::UnsyncedCommit commit(const std::string& name, bool needsSync = true) {
    store::UnsyncedCommit commit;
    if (needsSync)
      commit.sync = [this, name](std::function<void(std::exception_ptr)> done) {
        trace.push_back("sync " + name);
        waiting.push_back(std::move(done));
      };
    commit.durable = [this, name] { trace.push_back("durable " + name); };
    return commit;
  }
  UnsyncedBursts::Finish finish(const std::string& name) {
    // Records receipts when the sync succeeded and again when it failed. The coroutine reads name
    // from the closure, so the closure has to live until it has run.
    return [this, name](bool synced) -> asio::awaitable<void> {
      trace.push_back((synced ? "receipts " : "again ") + name);
      co_return;
    };
  }
  void end(std::exception_ptr failure = nullptr) {
    // The callback is taken out of the list before it is called, because it may start the next
    // sync, which appends to the same list. A null failure means success.
    auto done = std::move(waiting.at(0));
    waiting.erase(waiting.begin());
    done(failure);
  }
};

TEST(UnsyncedBursts, BurstsFinishInOrderOnlyOnceASyncBegunAfterTheirCommitReturned) {
  asio::io_context io;
  std::vector<std::string> trace;
  HeldSyncs syncs{trace, {}};
  UnsyncedBursts bursts(io.get_executor(), util::log::Noop());
  EXPECT_TRUE(bursts.idle());
  bursts.add(syncs.commit("a"), syncs.finish("a"), nullptr);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await bursts.drained();
        trace.push_back("drained");
      },
      asio::detached);
  io.poll();
  // While a's sync is under way, b and c commit (c needing no sync of its
  // own) and d after them: one sync, begun after all three, covers them.
  bursts.add(syncs.commit("b"), syncs.finish("b"), nullptr);
  bursts.add(syncs.commit("c", false), syncs.finish("c"), nullptr);
  bursts.add(syncs.commit("d"), syncs.finish("d"), nullptr);
  io.poll();
  EXPECT_EQ(trace, (std::vector<std::string>{"sync a"}));
  syncs.end();
  io.poll();
  // The sync begun for a may have missed b, c and d, so it releases a alone. The next one is d's,
  // the newest, and it stands for b and c too.
  EXPECT_EQ(trace, (std::vector<std::string>{"sync a", "durable a", "receipts a", "sync d"}));
  EXPECT_FALSE(bursts.idle());
  syncs.end();
  io.poll();
  // c needs no sync of its own but still finishes after b, which keeps the order in which the
  // bursts were added.
  EXPECT_EQ(trace, (std::vector<std::string>{"sync a", "durable a", "receipts a", "sync d",
                                             "durable b", "receipts b", "durable c", "receipts c",
                                             "durable d", "receipts d", "drained"}));
  EXPECT_TRUE(bursts.idle());
}

TEST(UnsyncedBursts, AFailedSyncTellsNothingOfItsBurstsAndHandsThemBackToBeHandledAgain) {
  asio::io_context io;
  std::vector<std::string> trace;
  HeldSyncs syncs{trace, {}};
  UnsyncedBursts bursts(io.get_executor(), util::log::Noop());
  bursts.add(syncs.commit("a"), syncs.finish("a"), nullptr);
  io.poll();
  bursts.add(syncs.commit("b"), syncs.finish("b"), nullptr);
  syncs.end(std::make_exception_ptr(Error("disk gone")));
  io.poll();
  // a's failure is its own: b's sync begins after and may succeed.
  EXPECT_EQ(trace, (std::vector<std::string>{"sync a", "again a", "sync b"}));
  syncs.end();
  io.poll();
  // Even now there is no durable entry for a: its burst was handed back, and b's later success
  // does not cover it.
  EXPECT_EQ(trace,
            (std::vector<std::string>{"sync a", "again a", "sync b", "durable b", "receipts b"}));
  EXPECT_TRUE(bursts.idle());
}

}  // namespace
}  // namespace velmora
