/*
 * Checks how the engine's ask settles when different endings compete: the person's answer, the
 * deadline, a cancelled caller, an ended session or a stop of all agents. Each ask runs as a
 * coroutine on the harness's io context and leaves its outcome in a shared Asked. A test usually
 * drains the loop so that the card comes out, triggers one ending, and runs until done is set. The
 * checks then look at the outcome, at which cards were withdrawn, and at whether the waiting count
 * went back down.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EngineHarness;

// One ask in flight: its outcome once it has returned.
struct Asked {
  bool done = false;
  // Empty while the ask runs and also when it ended without an answer, so done has to be looked at
  // first.
  std::optional<ApprovalAnswer> answer;
};

class EngineAsk : public ::testing::Test {
 protected:
  EngineAsk() : engine(h.makeEngine()) {}

  // The window is in seconds, counted from the harness's clock. A negative one gives a deadline
  // that has already passed.
  ApprovalRequest request(double window) {
    ApprovalRequest r;
    r.id = makeRequestID();
    r.kind = ApprovalRequest::ReadKind{};
    r.handle = "h1";
    r.agent = "Agent chat h1";
    r.chats = {"Ana"};
    r.deadline = h.clock.now() +
                 std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(window));
    return r;
  }

  // The handler and the test share the Asked, so it lives as long as either needs it. The default
  // slot is not connected to a signal, which makes the ask one that cannot be cancelled from
  // outside.
  std::shared_ptr<Asked> ask(ApprovalRequest r, asio::cancellation_slot slot = {}) {
    auto asked = std::make_shared<Asked>();
    asio::co_spawn(h.io, engine->ask(std::move(r)),
                   asio::bind_cancellation_slot(
                       slot, [asked](std::exception_ptr failure, std::optional<ApprovalAnswer> a) {
                         // A deadline or a cancellation ends the ask with an empty answer, not
                         // with an exception.
                         ASSERT_FALSE(failure);
                         asked->answer = std::move(a);
                         asked->done = true;
                       }));
    return asked;
  }

  // Gives the waiting count of each snapshot in order: one ask that comes and goes reads 1, 0.
  std::vector<std::int64_t> waitingShown() const {
    std::vector<std::int64_t> counts;
    for (const auto& snapshot : h.snapshots)
      counts.push_back(snapshot.waiting);
    return counts;
  }

  // Stands before engine because the constructor makes the engine from it. Members are destroyed
  // in reverse order, so the fixture lets go of the engine first.
  EngineHarness h;
  std::shared_ptr<Engine> engine;
};

TEST_F(EngineAsk, ThePersonsAnswerWins) {
  auto r = request(120);
  auto asked = ask(r);
  h.drain();
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->requests()[0], r);
  EXPECT_EQ(engine->waiting(), 1);
  EXPECT_FALSE(asked->done);

  ASSERT_TRUE(h.person->answer(r.id, ApprovalAnswer::allow(false, "edited")));
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, ApprovalAnswer::allow(false, "edited"));
  // An answered card is already settled, so no withdrawal follows.
  EXPECT_TRUE(h.person->withdrawnRequests().empty());
  EXPECT_EQ(engine->waiting(), 0);
  EXPECT_EQ(waitingShown(), (std::vector<std::int64_t>{1, 0}));
}

TEST_F(EngineAsk, AnEndedSessionsCardsAreWithdrawnWhileAnApprovalWaits) {
  auto make = [&] {
    auto made = engine->sessions().create(Arguments(JSON::object({{"purpose", "Plan"}})), {});
    return HandleToken::digest(*(*made.data)["session"]->stringValue());
  };
  const std::string first = make();   // h1
  const std::string second = make();  // h2
  // Nothing waits: no card of any session can be out or on its way.
  engine->sessions().end(second);
  h.drain();
  EXPECT_TRUE(h.person->withdrawnHandles().empty());

  // request() names the handle h1, which belongs to the first session.
  auto r = request(120);
  auto asked = ask(r);
  h.drain();
  ASSERT_EQ(h.person->waitingCount(), 1u);
  engine->sessions().end(first);
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(h.person->withdrawnHandles(), std::vector<std::optional<std::string>>{"h1"});
  // The withdrawn card is answered with a denial, so the ask ends as denied and not as unanswered.
  EXPECT_EQ(asked->answer, ApprovalAnswer::deny());
  EXPECT_EQ(engine->waiting(), 0);
}

TEST_F(EngineAsk, TheDeadlineWinsAndTheCardIsWithdrawn) {
  engine->approvalWindow = 0.05;
  auto r = request(engine->approvalWindow);
  auto asked = ask(r);
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, std::nullopt);
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{r.id});
  EXPECT_EQ(engine->waiting(), 0);
  EXPECT_EQ(waitingShown(), (std::vector<std::int64_t>{1, 0}));
}

TEST_F(EngineAsk, AnAnswerAfterTheDeadlineIsIgnored) {
  // A person that keeps the card open after the withdrawal.
  struct Stubborn : Person {
    // Keeps the suspended approve, so the test decides when, if ever, it is answered.
    std::optional<Resumption<std::optional<ApprovalAnswer>>> waiter;
    asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest) override {
      co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                              void(std::optional<ApprovalAnswer>)>(
          [this](auto handler) { waiter.emplace(std::move(handler)); }, asio::use_awaitable);
    }
    void withdraw(std::optional<std::string>) override {}
    // Counts the withdrawal but leaves approve suspended, which makes a later answer possible.
    void withdraw(RequestID) override { withdrawals += 1; }
    int withdrawals = 0;
  };
  auto stubborn = std::make_shared<Stubborn>();
  h.person = nullptr;
  engine = std::make_shared<Engine>(h.io.get_executor(), h.store, h.whatsApp, stubborn,
                                    h.sessionDatabase().string(), h.downloads(),
                                    std::vector<std::filesystem::path>{}, "Linux");
  // request() takes its deadline from the harness's clock, so the engine built here must read the
  // same one.
  engine->context().now = h.clock.function();
  auto asked = ask(request(0.02));
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, std::nullopt);
  EXPECT_EQ(stubborn->withdrawals, 1);

  ASSERT_TRUE(stubborn->waiter);
  // The ask has already returned. This answer, though for good, must neither change the outcome
  // nor cause a second withdrawal.
  std::move(*stubborn->waiter).resume(ApprovalAnswer::allow(true));
  h.drain();
  EXPECT_EQ(asked->answer, std::nullopt);
  EXPECT_EQ(stubborn->withdrawals, 1);
  EXPECT_EQ(engine->waiting(), 0);
}

TEST_F(EngineAsk, APassedDeadlineEndsAtOnce) {
  auto r = request(-5);
  auto asked = ask(r);
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, std::nullopt);
  // Even with the deadline five seconds in the past, the request is withdrawn by its id.
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{r.id});
}

TEST_F(EngineAsk, CancellingTheCallerEndsTheWaitAtOnce) {
  asio::cancellation_signal cancel;
  auto r = request(120);
  auto asked = ask(r, cancel.slot());
  h.drain();
  ASSERT_EQ(h.person->waitingCount(), 1u);

  cancel.emit(asio::cancellation_type::terminal);
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, std::nullopt);
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{r.id});
  EXPECT_EQ(engine->waiting(), 0);
  // The fake person answered the withdrawn card deny; that came too late.
  h.drain();
  EXPECT_EQ(asked->answer, std::nullopt);
}

TEST_F(EngineAsk, ACallCancelledBeforeAskingStillShowsTheCardThenWithdrawsIt) {
  asio::cancellation_signal cancel;
  auto r = request(120);
  bool done = false;
  // Starts as an allow so that the empty answer expected below can only come from the ask.
  std::optional<ApprovalAnswer> answer = ApprovalAnswer::allow(false);
  auto caller = [&]() -> asio::awaitable<void> {
    // Without this, a co_await after the cancellation would throw, and the coroutine would never
    // get as far as the ask.
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    // The hour never passes: the cancellation ends the timer, and as_tuple hands its error back as
    // a value instead of throwing.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    answer = co_await engine->ask(r);
    done = true;
  };
  asio::co_spawn(h.io, caller(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  h.drain();
  cancel.emit(asio::cancellation_type::terminal);
  h.runUntil([&] { return done; });
  EXPECT_EQ(answer, std::nullopt);
  h.drain();
  EXPECT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{r.id});
}

TEST_F(EngineAsk, ConcurrentAsksEachGetTheirOwnOutcome) {
  auto first = request(120);
  auto second = request(120);
  auto a = ask(first);
  auto b = ask(second);
  h.drain();
  EXPECT_EQ(engine->waiting(), 2);

  // The later request is answered first, which shows that answers are matched by id and not by
  // order.
  ASSERT_TRUE(h.person->answer(second.id, ApprovalAnswer::deny()));
  h.runUntil([&] { return b->done; });
  EXPECT_FALSE(a->done);
  EXPECT_EQ(engine->waiting(), 1);
  ASSERT_TRUE(h.person->answer(first.id, ApprovalAnswer::allow(true)));
  h.runUntil([&] { return a->done; });
  EXPECT_EQ(a->answer, ApprovalAnswer::allow(true));
  EXPECT_EQ(b->answer, ApprovalAnswer::deny());
  EXPECT_EQ(waitingShown(), (std::vector<std::int64_t>{1, 2, 1, 0}));
  EXPECT_TRUE(h.person->withdrawnRequests().empty());
}

TEST_F(EngineAsk, WhileAllAgentsAreStoppedNoCardAppears) {
  // A call let in before the stop that asks only after it.
  h.run(engine->setPaused(true));
  // Drops what the pause itself published, so that the check below sees only snapshots from the
  // ask.
  h.snapshots.clear();
  auto asked = ask(request(120));
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, ApprovalAnswer::deny());
  EXPECT_TRUE(h.person->requests().empty());
  // The ask is denied without ever counting as waiting, so it publishes no snapshot.
  EXPECT_TRUE(waitingShown().empty());

  h.run(engine->setPaused(false));
  auto resumed = ask(request(120));
  h.drain();
  EXPECT_EQ(h.person->requests().size(), 1u);
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));
  h.runUntil([&] { return resumed->done; });
  EXPECT_EQ(resumed->answer, ApprovalAnswer::allow(false));
}

TEST_F(EngineAsk, AnAbsentAnswerFromThePersonIsNotWithdrawn) {
  auto r = request(120);
  auto asked = ask(r);
  h.drain();
  // An empty answer looks like a passed deadline to the caller, but it came from the person, so
  // there is no open card to withdraw.
  ASSERT_TRUE(h.person->answer(r.id, std::nullopt));
  h.runUntil([&] { return asked->done; });
  EXPECT_EQ(asked->answer, std::nullopt);
  EXPECT_TRUE(h.person->withdrawnRequests().empty());
}

}  // namespace
}  // namespace parlorix
