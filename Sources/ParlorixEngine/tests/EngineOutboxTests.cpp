/*
 * Checks how scheduled messages leave the outbox: when they are sent, held back, cancelled or
 * given up, and how the background loop starts, sleeps and stops. Tests add records at times
 * relative to the fixture's clock, run a pass or start the engine, then read the row's state and
 * detail from the store. A message must be claimed in the store before it is sent, and that claim
 * is what keeps racing dispatches from sending it twice.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>

#include "ParlorixEngine/tests/ScheduleFixture.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
namespace fs = std::filesystem;
namespace asio = boost::asio;

class EngineOutbox : public ScheduleFixture {};

TEST_F(EngineOutbox, ADueMessageGoesOnceAndItsSessionIsTold) {
  add("s1", agentRecord("Dinner at 8"), at(-1));
  add("s2", agentRecord("Later"), at(60));
  // The second pass must find s1 already settled; a repeated send would raise the call count to 2.
  pass();
  pass();
  EXPECT_EQ(callsOf("send_text"), 1u);
  EXPECT_EQ(member(lastCall("send_text"), "text"), JSON("Dinner at 8"));
  auto sent = row("s1");
  EXPECT_EQ(sent.state, State::sent);
  EXPECT_EQ(sent.sentId, "S1");
  EXPECT_EQ(stateOf("s2"), State::scheduled);

  auto events = queued(token);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "scheduled");
  EXPECT_EQ(JSON(events[0].fields),
            JSON::object({{"id", "s1"}, {"chat", anaRef}, {"state", "sent"}, {"sentId", "S1"}}));
  EXPECT_FALSE(events[0].chat);
}

// Two guards are tested together: simultaneous passes share one flight, and the claim in the store
// stops a dispatch that goes around it.
TEST_F(EngineOutbox, RacingPassesSendADueMessageOnce) {
  add("s1", agentRecord(), at(-1));
  h.whatsApp->hold("send_text");
  int finished = 0;
  auto count = [&](std::exception_ptr) { ++finished; };
  asio::co_spawn(h.io, outbox().dispatchDue(), count);
  asio::co_spawn(h.io, outbox().dispatchDue(), count);
  // A dispatch outside the single flight still meets the store's claim.
  asio::co_spawn(h.io, outbox().dispatch(row("s1"), false), count);
  // Runs all three as far as they can get with the service held, so exactly one is waiting there
  // and the others have lost the race.
  h.drain();
  EXPECT_EQ(h.whatsApp->heldCalls("send_text"), 1u);
  h.whatsApp->release("send_text");
  h.runUntil([&] { return finished == 3; });
  EXPECT_EQ(callsOf("send_text"), 1u);
  EXPECT_EQ(stateOf("s1"), State::sent);
}

TEST_F(EngineOutbox, ACancelledMessageIsNeverSentAndALateCancelIsTooLate) {
  add("s1", agentRecord(), at(-1));
  auto cancelled = act("parlorix_cancel_scheduled", {{"id", "s1"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.summary;
  pass();
  EXPECT_EQ(callsOf("send_text"), 0u);
  EXPECT_EQ(row("s1").detail, "Cancelled by Plan dinner.");

  // Holding the send keeps s2 claimed but unfinished, the moment at which a cancel must be refused
  // because the message may already be going out.
  add("s2", agentRecord(), at(-1));
  h.whatsApp->hold("send_text");
  bool done = false;
  asio::co_spawn(h.io, outbox().dispatchDue(), [&](std::exception_ptr) { done = true; });
  h.drain();
  expectFailure(act("parlorix_cancel_scheduled", {{"id", "s2"}}), ErrorCode::invalidArguments,
                "Too late to cancel s2: it is sending.");
  h.whatsApp->release("send_text");
  h.runUntil([&] { return done; });
  EXPECT_EQ(stateOf("s2"), State::sent);
}

TEST_F(EngineOutbox, DeliveryFailuresSettleByTheirCode) {
  struct Case {
    std::string code;
    State state;
    std::optional<std::string> detail;
  };
  // The code decides what is known about the message. Unavailable puts it back to scheduled,
  // refused is a definite failure, and send_failed leaves open whether it arrived, so the person
  // is told to check the chat first.
  const std::vector<Case> cases = {
      {"service_unavailable", State::scheduled, std::nullopt},
      {"send_refused", State::failed, "WhatsApp refused it: Blocked."},
      {"send_failed", State::uncertain,
       "WhatsApp did not confirm it (Blocked.). Check the chat before sending again."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Built by appending: GCC 12 warns falsely about "s" + a temporary string.
    std::string id = "s";
    id += std::to_string(++n);
    h.whatsApp->fail("send_text", WireError(c.code, "Blocked."));
    add(id, agentRecord(), at(-1));
    pass();
    EXPECT_EQ(stateOf(id), c.state);
    EXPECT_EQ(row(id).detail, c.detail);
    if (c.state == State::scheduled) {
      // Tried again at the next pass.
      h.whatsApp->answer("send_text", sendResult(ana, "S9", 1767225600));
      pass();
      EXPECT_EQ(stateOf(id), State::sent);
    }
  }
}

// A passed deadline settles a message as missed even while the account is offline; without a
// deadline it simply waits. Pausing holds back agents' messages only, so the person's own still
// goes out.
TEST_F(EngineOutbox, WhatWaitsAndWhatIsMissed) {
  add("late", agentRecord(), at(-10), at(-1));
  add("offline", personRecord(), at(-1));
  engine->linking().accounts()[account].state = ConnectionState::connecting;
  pass();
  EXPECT_EQ(stateOf("late"), State::missed);
  EXPECT_EQ(row("late").detail, "Its deadline passed before it could be sent.");
  EXPECT_EQ(stateOf("offline"), State::scheduled);

  engine->linking().accounts()[account].state = ConnectionState::connected;
  engine->approvals().setPaused(true);
  add("agents", agentRecord(), at(-1));
  pass();
  EXPECT_EQ(stateOf("offline"), State::sent);
  EXPECT_EQ(stateOf("agents"), State::scheduled);
  engine->approvals().setPaused(false);
  pass();
  EXPECT_EQ(stateOf("agents"), State::sent);
}

// The rules are checked again at sending time, not just when the message was scheduled. Narrowing
// the chat to ask does not stop a message already scheduled; listed, or a block on its action,
// does.
TEST_F(EngineOutbox, ThePersonsChangedRulesRefuseOrLetItGo) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::optional<std::string> refusal;
    bool file = false;
  };
  const std::vector<Case> cases = {
      {"listed", [&] { h.store->setChatRule(account, ana, Reach::listed); },
       "You changed what agents may see of this chat since it was scheduled."},
      {"ask", [&] { h.store->setChatRule(account, ana, Reach::ask); }, std::nullopt},
      {"files blocked", [&] { personRule(Action::sendFile, ActionRule::block); },
       "You now block \u201cSend files\u201d for agents.", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets both rules, so the change made by one case does not reach the next.
    h.store->setChatRule(account, ana, Reach::readable);
    personRule(Action::sendFile, ActionRule::ask);
    // Built by appending: GCC 12 warns falsely about "s" + a temporary string.
    std::string id = "s";
    id += std::to_string(++n);
    auto record = agentRecord();
    if (c.file) {
      auto path = file("files/plan.pdf");
      record.file =
          OutgoingFile{MessageKind::document, path.string(), "plan.pdf", "application/pdf", 10};
      record.actions = {Action::sendFile};
    }
    add(id, record, at(-1));
    // Must come after add and before pass: the change happens while the message is waiting.
    c.change();
    pass();
    if (c.refusal) {
      EXPECT_EQ(stateOf(id), State::cancelled);
      EXPECT_EQ(row(id).detail, c.refusal);
    } else {
      EXPECT_EQ(stateOf(id), State::sent);
    }
  }
}

TEST_F(EngineOutbox, AGoneFileOrAnUnreadableRecordFails) {
  auto record = personRecord();
  record.file = OutgoingFile{MessageKind::document, (h.root / "nowhere.pdf").string(),
                             "nowhere.pdf", "application/pdf", 10};
  record.actions = {Action::sendFile};
  add("gone", record, at(-1));
  // Goes straight to the store with an empty JSON object, which holds none of a record's content.
  h.store->addScheduled("broken", account, ana, Bytes{'{', '}'}, at(-1), std::nullopt);
  pass();
  EXPECT_EQ(row("gone").detail, "Its file is gone from the Outbox.");
  EXPECT_EQ(stateOf("gone"), State::failed);
  EXPECT_EQ(row("broken").detail, "Its stored form could not be read.");
  EXPECT_EQ(stateOf("broken"), State::failed);
  EXPECT_EQ(callsOf("send_media"), 0u);
}

// The wait is 15 when nothing is scheduled, the time left when a message is near (5 for s1), and
// 0.2 when one is overdue, so it never turns negative.
TEST_F(EngineOutbox, ThePauseFollowsTheNextSendTime) {
  EXPECT_EQ(outbox().pause(), 15);
  add("s1", personRecord(), at(5));
  EXPECT_DOUBLE_EQ(outbox().pause(), 5);
  add("s2", personRecord(), at(-5));
  EXPECT_DOUBLE_EQ(outbox().pause(), 0.2);
}

TEST_F(EngineOutbox, StartMarksInterruptedSendsPurgesAndRunsTheLoopUntilStop) {
  add("cut1", personRecord(), at(-100));
  add("cut2", personRecord(), at(-100));
  // Claiming without finishing leaves the rows as a stop in the middle of a send would.
  h.store->claimScheduled("cut1");
  h.store->claimScheduled("cut2");
  add("old", personRecord(), at(-100));
  h.store->cancelScheduled("old", std::string("x"));
  fs::create_directories(engine->outboxDirectory() / "old");
  add("due", personRecord(), at(-1));

  // Moves 31 days ahead so the cancelled record is old enough to be purged with its folder. The
  // due message has no deadline and still goes.
  h.clock.advance(31 * 86400);
  // Stretches the loop's unit to an hour, so its sleep cannot run out during the test and only a
  // wake can move it on.
  outbox().second = std::chrono::hours(1);
  h.run(engine->start());
  h.runUntil([&] { return isFinished(stateOf("due")); });
  EXPECT_EQ(stateOf("due"), State::sent);
  for (const auto* id : {"cut1", "cut2"}) {
    EXPECT_EQ(stateOf(id), State::uncertain);
    EXPECT_EQ(row(id).detail, "Parlorix stopped while sending it; it may or may not have gone.");
  }
  EXPECT_FALSE(h.store->scheduled("old"));
  EXPECT_FALSE(fs::exists(engine->outboxDirectory() / "old"));

  // The loop sleeps now; a new message of the person's wakes it.
  add("quiet", personRecord(), at(-1));
  h.drain();
  EXPECT_EQ(stateOf("quiet"), State::scheduled);
  // The new message is not due until at(30); scheduling it wakes the loop, and that pass picks up
  // the overdue one.
  h.run(engine->scheduleAsPerson(ChatKey(account, ana), std::string("Soon"), std::nullopt,
                                 std::nullopt, at(30), std::nullopt));
  h.runUntil([&] { return isFinished(stateOf("quiet")); });
  EXPECT_EQ(stateOf("quiet"), State::sent);

  h.run(engine->stop());
  EXPECT_FALSE(outbox().looping());
}

TEST_F(EngineOutbox, ALoopWokenWhileStoppingDoesNotOutliveTheStop) {
  outbox().second = std::chrono::hours(1);
  h.run(engine->start());
  h.drain();
  // The stop has cancelled and forgotten the loop before it awaits the
  // service; a new message that wakes the outbox then sends nothing.
  h.run(engine->stop());
  // Reconnects by hand, so a missing connection cannot be the reason the message stays scheduled.
  engine->linking().accounts().at(account).state = ConnectionState::connected;
  outbox().wake();
  add("due", personRecord(), at(-1));
  h.drain();
  EXPECT_FALSE(outbox().looping());
  EXPECT_EQ(stateOf("due"), State::scheduled);
  EXPECT_EQ(callsOf("send_text"), 0u);
}

TEST_F(EngineOutbox, TheSleepingLoopDoesNotKeepTheEngineAlive) {
  outbox().second = std::chrono::hours(1);
  h.run(engine->start());
  h.drain();
  // Without a running loop, the expiry checked below would prove nothing.
  ASSERT_TRUE(outbox().looping());
  std::weak_ptr<Engine> weak = engine;
  // The fixture and its helper each hold a reference; both must go before the weak pointer can
  // expire.
  engine.reset();
  h.engine.reset();
  h.drain();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace parlorix::testing
