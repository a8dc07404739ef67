// The scheduled-send side without a display: the wake controller against a
// fake helper and service manager, the keeper's holds and timer against a
// fake clock, the notices, the Send Later rules and the two switches.
#include <gtest/gtest.h>

#include <chrono>

#include "ParlorixUI/model/ScheduledNotices.hpp"
#include "ParlorixUI/model/SendLater.hpp"
#include "ParlorixUI/model/WakeSetting.hpp"
#include "ParlorixWakeKit/WakePlan.hpp"
#include "ScheduledFakes.hpp"

namespace parlorix {
namespace {

using namespace testing;
using Kind = WakeController::State::Kind;
using Status = WakeDaemon::Status;

// Drives a WakeController by hand: the fakes move only when a test answers the helper, drains
// main, fires a timer or changes now. The daemon and the helper write to one log, so a test can
// check the order of registrations and sends across both. wake is declared last and so destroyed
// first, before the fakes it was built from.
struct WakeTest : ::testing::Test {
  FakeDaemon daemon;
  FakeHelper helper;
  MemoryDefaults defaults;
  FakeTimers timers;
  FakeMain main;
  Date now = at(0);
  std::vector<std::string> log;
  int changes = 0;
  std::unique_ptr<WakeController> wake;

  // Builds and starts a controller over the fixture's fakes. A second call replaces the controller
  // but keeps the defaults, helper and timers as they stand. A false setting writes nothing, so a
  // true stored earlier stays in force, and tests that need it off again clear defaults.booleans
  // first. The log pointers are set on each call because a test may have assigned a fresh
  // FakeDaemon.
  void make(bool setting, Status status, double quitWait = 3) {
    daemon.log = &log;
    helper.log = &log;
    if (setting) defaults.setBoolean(WakeController::settingKey, true);
    daemon.current = status;
    wake = std::make_unique<WakeController>(WakeController::Ports{
        daemon, helper, defaults, timers, main.port(), [this] { return now; }, quitWait});
    // Set before start(), so that changes during the start count too. Tests interested in later
    // ones reset the counter or remember its value.
    wake->onChange = [this] { ++changes; };
    wake->start();
  }
  // An absolute time on the reference scale that plan() takes, so in(0) is now. It reads the clock
  // at each call: the same argument gives a later time once now has moved.
  double in(double seconds) { return referenceSeconds(now) + seconds; }
  // The helper answers and the answer reaches the interface thread.
  void answer(std::optional<std::string> error = std::nullopt) {
    helper.answer(std::move(error));
    main.drain();
  }
};

// Five plans make two sends. The repeated 3600 is dropped as already on its way, 7200 is replaced
// by 9000 while the first set is unanswered, and the last 9000 equals the accepted set. Only the
// newest waiting plan survives, not a queue of them.
TEST_F(WakeTest, SamePlanTwiceSendsOnceAndAPlanDuringAPushFollowsItsAnswer) {
  make(true, Status::enabled);
  EXPECT_EQ(wake->state().kind, Kind::on);
  wake->plan({in(3600)});
  wake->plan({in(3600)});
  ASSERT_EQ(helper.received.size(), 1u);
  // Planned again while the first set is unanswered: nothing new goes yet.
  wake->plan({in(7200)});
  wake->plan({in(9000)});
  EXPECT_EQ(helper.received.size(), 1u);
  answer();
  ASSERT_EQ(helper.received.size(), 2u);
  EXPECT_EQ(helper.received[1], WakePlan::wakes({in(9000)}, in(0)));
  answer();
  EXPECT_EQ(wake->wakes(), helper.received[1]);
  wake->plan({in(9000)});
  EXPECT_EQ(helper.received.size(), 2u);
}

// A refused set must not count as the one the helper holds. Otherwise wakes() would show times
// that were not accepted, and the equal plan that follows would be dropped as a repeat instead of
// giving the third send.
TEST_F(WakeTest, ARefusalKeepsTheAcceptedWakesAndTheSameSetGoesAgainAtTheNextPlan) {
  make(true, Status::enabled);
  wake->plan({in(3600)});
  answer();
  auto accepted = wake->wakes();
  ASSERT_FALSE(accepted.empty());
  wake->plan({in(400 * 86400.0)});
  answer("A wake time lies more than 366 days ahead.");
  EXPECT_EQ(wake->wakes(), accepted);
  EXPECT_EQ(wake->lastError(), "A wake time lies more than 366 days ahead.");
  wake->plan({in(400 * 86400.0)});
  EXPECT_EQ(helper.received.size(), 3u);
  EXPECT_EQ(helper.received[2], helper.received[1]);
}

// Each case starts a controller with the setting on, so notRegistered leads to a registration
// attempt during start(), while the other statuses map straight to a state.
TEST_F(WakeTest, StatusMapsToStateAndRegistersWhenWanted) {
  struct Case {
    Status status;
    std::optional<std::string> failure;
    WakeController::State state;
  };
  const std::vector<Case> cases = {
      {Status::enabled, {}, {Kind::on, {}}},
      {Status::requiresApproval, {}, {Kind::needsApproval, {}}},
      {Status::notFound,
       {},
       WakeController::State::unavailable("This copy of Parlorix has no wake helper.")},
      {Status::unknown,
       {},
       WakeController::State::unavailable("The system reports a state Parlorix doesn’t know.")},
      {Status::notRegistered, "not authorised",
       WakeController::State::unavailable(
           "The system didn’t register the wake helper: not authorised")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // A fresh fake drops the failure and status left by the case before. The log pointer goes with
    // it, and make() sets it again.
    daemon = FakeDaemon{};
    daemon.registerFailure = c.failure;
    make(true, c.status);
    EXPECT_EQ(wake->state(), c.state);
  }
  // A status that stays unregistered without a failure.
  daemon = FakeDaemon{};
  // Registration reports success here but leaves the status unregistered, so the state must come
  // from reading the status again and not from the missing error.
  daemon.afterRegister = Status::notRegistered;
  make(true, Status::notRegistered);
  EXPECT_EQ(wake->state(),
            WakeController::State::unavailable("The system has not registered the wake helper."));
  // Registered at start only when wanted.
  log.clear();
  daemon = FakeDaemon{};
  // The cases above stored true in the shared defaults, and make(false) would not undo that.
  defaults.booleans.clear();
  make(false, Status::notRegistered);
  EXPECT_EQ(wake->state().kind, Kind::off);
  EXPECT_TRUE(log.empty());
}

// Registration waits for the person's authorisation: one prompt at a time,
// the state says so meanwhile, and a turn-off during it unregisters only
// after it ended, never beside it.
TEST_F(WakeTest, ARegistrationWaitingForItsPromptIsTheOnlyOneAndATurnOffFollowsIt) {
  // While hold is set, the daemon keeps the registration's completion in waiting, and the test
  // calls it to end the prompt.
  daemon.hold = true;
  make(false, Status::notRegistered);
  wake->setEnabled(true);
  wake->setEnabled(true);
  wake->plan({in(3600)});
  EXPECT_EQ(log, (std::vector<std::string>{"register"}));
  EXPECT_EQ(wake->state(), WakeController::State::unavailable(
                               "Waiting for your authorisation to register the wake helper."));
  daemon.waiting.front()();
  // Emptied so that front() in the second half is the new registration's completion, not the one
  // already called.
  daemon.waiting.clear();
  EXPECT_EQ(wake->state().kind, Kind::on);

  // Off while the prompt stands: no second prompt beside it; once the
  // registration ended, what it registered goes.
  daemon.current = Status::notRegistered;
  // Emptied before make(), because a plain replacement would keep the old controller alive until
  // the new one had been built.
  wake = nullptr;
  log.clear();
  make(false, Status::notRegistered);
  wake->setEnabled(true);
  wake->setEnabled(false);
  // Runs whatever the turn-off posted to the interface thread, so the check below also covers an
  // unregistration that would have come from there.
  main.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"register"}));
  daemon.waiting.front()();
  EXPECT_EQ(log, (std::vector<std::string>{"register", "unregister"}));
  EXPECT_EQ(wake->state().kind, Kind::off);
}

// Waiting for approval is a masked unit here; allowing it registers again,
// whose authorisation unmasks it.
TEST_F(WakeTest, AllowingABlockedHelperRegistersItAgain) {
  make(true, Status::requiresApproval);
  EXPECT_EQ(wake->state().kind, Kind::needsApproval);
  log.clear();
  WakeSetting setting(*wake);
  setting.openLoginItems();
  EXPECT_EQ(log, (std::vector<std::string>{"register"}));
  EXPECT_EQ(wake->state().kind, Kind::on);
  // Once the helper is on, the same call must not register again, as that would ask the person for
  // another authorisation. The log therefore stays at one entry.
  setting.openLoginItems();
  EXPECT_EQ(log.size(), 1u);
}

// The accepted set is trusted only while the helper stays enabled. Leaving that status and coming
// back forgets it, which makes an equal plan go out a second time.
TEST_F(WakeTest, EnteringOnForgetsTheAcceptedSetAndOffToOffTellsNoOne) {
  make(true, Status::enabled);
  wake->plan({in(3600)});
  answer();
  daemon.current = Status::requiresApproval;
  wake->refreshStatus();
  daemon.current = Status::enabled;
  // Taken after the step to requiresApproval, so just the step back to on, found by activated(),
  // is counted.
  int before = changes;
  wake->activated();
  EXPECT_EQ(changes, before + 1);
  wake->plan({in(3600)});
  // The same set as accepted before, sent again since the helper may have
  // lost it while it was not enabled.
  EXPECT_EQ(helper.received.size(), 2u);

  defaults.booleans.clear();
  make(false, Status::notRegistered);
  changes = 0;
  wake->refreshStatus();
  wake->refreshStatus();
  EXPECT_EQ(changes, 0);
}

// Each poll that still finds requiresApproval arms exactly one further timer, and the one that
// finds enabled arms none. With the setting off there is nothing to wait for, so no poll starts at
// all.
TEST_F(WakeTest, WaitingForApprovalIsReadAgainEveryThreeSeconds) {
  make(true, Status::requiresApproval);
  ASSERT_EQ(timers.live().size(), 1u);
  EXPECT_EQ(timers.live()[0]->seconds, 3);
  timers.live()[0]->fire();
  ASSERT_EQ(timers.live().size(), 1u);
  daemon.current = Status::enabled;
  timers.live()[0]->fire();
  EXPECT_EQ(wake->state().kind, Kind::on);
  EXPECT_TRUE(timers.live().empty());

  timers.made.clear();
  defaults.booleans.clear();
  make(false, Status::requiresApproval);
  EXPECT_TRUE(timers.live().empty());
}

// The order matters: the empty set must be answered before the unregistration, since a helper
// removed first could no longer drop its wakes. The state and wakes() already change at the
// turn-off, without waiting for that answer.
TEST_F(WakeTest, TurningOffSendsTheEmptySetThenUnregistersUnlessTurnedOnAgain) {
  make(true, Status::enabled);
  wake->plan({in(3600)});
  answer();
  log.clear();
  wake->setEnabled(false);
  EXPECT_EQ(wake->state().kind, Kind::off);
  EXPECT_TRUE(wake->wakes().empty());
  EXPECT_EQ(log, (std::vector<std::string>{"send 0"}));
  answer();
  EXPECT_EQ(log, (std::vector<std::string>{"send 0", "unregister"}));

  // On again before the empty set was answered: the helper stays.
  daemon.current = Status::enabled;
  // The first half ended unregistered, so the helper is turned on and given an accepted set again
  // before the quick off and on.
  wake->setEnabled(true);
  wake->plan({in(3600)});
  answer();
  log.clear();
  wake->setEnabled(false);
  wake->setEnabled(true);
  // Answers the empty set. The controller has to look at the setting again at this point: it is
  // on, so the wanted set follows in place of an unregistration.
  answer();
  EXPECT_EQ(std::count(log.begin(), log.end(), "unregister"), 0);
  // And the wanted set goes out again over the empty one.
  EXPECT_EQ(helper.received.back(), WakePlan::wakes({in(3600)}, in(0)));
}

// One exchange runs at a time, also when turning off. The late acceptance of the push must not
// bring its wakes back, so wakes() is empty after the first answer, and the unregistration waits
// for the second.
TEST_F(WakeTest, ATurnOffDuringAPushSendsTheEmptySetAfterThePushsAnswer) {
  make(true, Status::enabled);
  wake->plan({in(3600)});
  wake->setEnabled(false);
  // Only the push is out; the empty set waits for its answer.
  ASSERT_EQ(helper.received.size(), 1u);
  answer();
  ASSERT_EQ(helper.received.size(), 2u);
  EXPECT_TRUE(helper.received[1].empty());
  EXPECT_TRUE(wake->wakes().empty());
  answer();
  EXPECT_EQ(log.back(), "unregister");
}

// The helper stays silent during the first quit. With a wait of 0.05 s, the limit of one second
// leaves room for a slow machine and still fails if the default wait were used.
TEST_F(WakeTest, ClearForQuitWaitsBoundedlyAndSendsNothingWhenTheHelperHoldsNothing) {
  make(true, Status::enabled, 0.05);
  wake->plan({in(3600)});
  answer();
  auto started = std::chrono::steady_clock::now();
  wake->clearForQuit();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(helper.received.back().empty());
  // The empty set was sent but not answered, so the one wake accepted earlier still counts as held
  // by the helper.
  EXPECT_EQ(wake->wakes().size(), 1u);

  // Drops the quit's unanswered send, so that answer() below cannot deliver it to the controller
  // that has since been replaced.
  helper.pending.clear();
  make(true, Status::enabled, 0.05);
  wake->plan({});
  answer();
  // Counted after the empty plan has been answered, so only a send made by clearForQuit() itself
  // could raise the number.
  auto sends = helper.received.size();
  wake->clearForQuit();
  EXPECT_EQ(helper.received.size(), sends);

  // By default the wait is the three seconds the quit can spare.
  WakeController::Ports ports{daemon, helper,      defaults,
                              timers, main.port(), [this] { return now; }};
  EXPECT_EQ(ports.quitWait, 3);
}

// The keeper against a fake clock: the engine answers with the items the
// test holds, and timers fire when the test moves the clock to them.
struct KeeperTest : WakeTest {
  FakeEngine engine;
  FakeHolds holds;
  std::unique_ptr<ScheduledKeeper> keeper;
  std::vector<ScheduledItem> items;

  // Ties the setting and the service status together: on means enabled, off means not registered.
  // The quit wait is left at its default, so a test with a silent helper builds its keeper by
  // hand.
  void makeKeeper(bool helperOn) {
    make(helperOn, helperOn ? Status::enabled : Status::notRegistered);
    keeper =
        std::make_unique<ScheduledKeeper>(engine, *wake, holds, timers, [this] { return now; });
  }
  // dueIn counts from the fake clock at the time of the call, cut to whole seconds. A negative
  // value gives a send whose time has passed: -90 is a minute and a half ago.
  ScheduledItem item(double dueIn, Store::ScheduledState state = Store::ScheduledState::scheduled,
                     bool held = false) {
    ScheduledItem i;
    i.id = "s" + std::to_string(items.size());
    i.sendAt = now + std::chrono::seconds(static_cast<long>(dueIn));
    i.state = state;
    i.heldByStop = held;
    return i;
  }
  // Runs one pass to its end.
  void pass() {
    // plan() only asks the engine for the list. The read waits in scheduledReads until the loop
    // below hands it the test's items.
    keeper->plan();
    while (!engine.scheduledReads.empty()) {
      auto read = std::move(engine.scheduledReads.front());
      // Taken off the queue before it runs, because running it may queue another read, which the
      // loop then serves as well.
      engine.scheduledReads.erase(engine.scheduledReads.begin());
      read(items);
      // Lets the result reach the keeper, which may push a new set. Sends are then answered until
      // none is left, since an answer can release a set that was waiting.
      main.drain();
      while (!helper.pending.empty())
        answer();
    }
  }
  // Gives the keeper's own timer. The controller shares the same FakeTimers, so its approval poll
  // is told apart by its length and skipped. Empty means the keeper has nothing to wait for.
  std::optional<double> timer() {
    auto live = timers.live();
    std::optional<double> out;
    for (auto& t : live)
      if (t->seconds != WakeController::approvalPoll) out = t->seconds;
    return out;
  }
  // Moves the clock and nothing else. The tests call pass() afterwards to do what the timer would
  // have started.
  void advance(double seconds) {
    now += std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
  }
};

// The timers land one second inside each window. At 301 s the send is 299 s away and the activity
// begins. 180 s later it is 119 s away and the sleep hold begins. 240 s later it lies 121 s in the
// past and both holds end.
TEST_F(KeeperTest, ASendTenMinutesAwayWithTheHelperOn) {
  makeKeeper(true);
  items = {item(600)};
  pass();
  EXPECT_TRUE(holds.log.empty());
  EXPECT_EQ(timer(), 301);
  EXPECT_EQ(helper.received.back(), WakePlan::wakes({in(600)}, in(0)));
  advance(301);
  pass();
  EXPECT_EQ(holds.log, (std::vector<std::string>{"begin activity: Sending a scheduled message"}));
  EXPECT_EQ(timer(), 180);
  advance(180);
  pass();
  EXPECT_EQ(holds.log.back(), "begin sleep: A scheduled message is due");
  EXPECT_EQ(timer(), 240);
  advance(240);
  pass();
  EXPECT_FALSE(keeper->holdsActivity());
  EXPECT_FALSE(keeper->holdsSleep());
  EXPECT_EQ(timer(), std::nullopt);
}

// The send is 299 s away after the first step and 49 s after the second. The sleep hold would
// apply by then, but it depends on the helper, so there is no later step to set a timer for.
TEST_F(KeeperTest, WithTheHelperOffOnlyTheActivityIsHeldAndNoTimerInsideTheWindow) {
  makeKeeper(false);
  items = {item(600)};
  pass();
  EXPECT_EQ(timer(), 301);
  advance(301);
  pass();
  EXPECT_TRUE(keeper->holdsActivity());
  EXPECT_EQ(timer(), std::nullopt);
  advance(250);
  pass();
  EXPECT_FALSE(keeper->holdsSleep());
  EXPECT_TRUE(helper.received.empty());
}

// 90 s after its time the send is still within the two minutes for which sleep is held. The timer
// of 31 s ends at 121 s, just past them.
TEST_F(KeeperTest, APassedSendKeepsTheSleepHoldButNotTheActivity) {
  makeKeeper(true);
  items = {item(-90)};
  pass();
  EXPECT_TRUE(keeper->holdsSleep());
  EXPECT_FALSE(keeper->holdsActivity());
  EXPECT_EQ(timer(), 31);
}

// At 30 s away an ordinary scheduled item would get both holds, a timer and a wake. Being held by
// a stop, or already sending, takes an item out of all of them.
TEST_F(KeeperTest, HeldAndSendingItemsAndAnEmptyOutboxLeaveNothing) {
  makeKeeper(true);
  items = {item(30, Store::ScheduledState::scheduled, true),
           item(30, Store::ScheduledState::sending)};
  pass();
  EXPECT_FALSE(keeper->holdsActivity());
  EXPECT_FALSE(keeper->holdsSleep());
  EXPECT_EQ(timer(), std::nullopt);
  EXPECT_TRUE(wake->wakes().empty());
}

TEST_F(KeeperTest, AFailedOutboxReadSkipsThePassAndKeepsTheWakes) {
  makeKeeper(true);
  items = {item(60)};
  pass();
  auto wakes = wake->wakes();
  ASSERT_TRUE(keeper->holdsActivity());
  auto sent = helper.received.size();
  engine.readFails = true;
  // With the list empty as well, a pass that took the failed read for an empty outbox would end
  // the holds and clear the wakes, and the checks below would show it.
  items.clear();
  pass();
  EXPECT_EQ(helper.received.size(), sent);
  EXPECT_EQ(wake->wakes(), wakes);
  EXPECT_TRUE(keeper->holdsActivity());
}

TEST_F(KeeperTest, StopEndsBothHoldsAndReturnsAgainstASilentHelper) {
  // Built without makeKeeper() to shorten the quit wait: stop() also clears the helper's wakes,
  // and nobody answers that send here.
  make(true, Status::enabled, 0.05);
  keeper = std::make_unique<ScheduledKeeper>(engine, *wake, holds, timers, [this] { return now; });
  items = {item(60)};
  pass();
  ASSERT_TRUE(keeper->holdsActivity() && keeper->holdsSleep());
  auto started = std::chrono::steady_clock::now();
  keeper->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(keeper->holdsActivity() || keeper->holdsSleep());
  EXPECT_EQ(timer(), std::nullopt);
  EXPECT_TRUE(helper.received.back().empty());
}

// Notices: what each change of state gives.
struct NoticesTest : ::testing::Test {
  // Locale and time zone are fixed, so the date in a notice reads the same on every machine.
  ScheduledNotices notices{QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone::utc()};
  // Static, so that a test outside this fixture can build items too. Without an agent or a
  // handleID the item counts as scheduled by the person.
  static ScheduledItem item(std::string id, Store::ScheduledState state) {
    ScheduledItem i;
    i.id = std::move(id);
    i.label = "Ana";
    i.text = "hello";
    i.state = state;
    // This is 15 January 2027, 08:00 UTC, the time the expected notices spell out.
    i.sendAt = Date{} + std::chrono::seconds(1'800'000'000);
    return i;
  }
};

// The first list holds an agent's scheduled item and a sent one, both of which would give notices
// later. Recording them silently keeps a restart from announcing old items again.
TEST_F(NoticesTest, TheFirstListOnlyRecordsAndAnUnchangedListGivesNothing) {
  auto agent = item("a", Store::ScheduledState::scheduled);
  agent.agent = "Claude";
  EXPECT_TRUE(notices.changes({agent, item("b", Store::ScheduledState::sent)}).empty());
  EXPECT_TRUE(notices.changes({agent, item("b", Store::ScheduledState::sent)}).empty());
}

TEST_F(NoticesTest, EachNewStateGivesItsNotice) {
  using S = Store::ScheduledState;
  struct Case {
    std::string name;
    ScheduledItem item;
    std::optional<ScheduledNotice> notice;
  };
  // Takes the item by value and returns the changed copy, so each case can state its difference
  // from the plain item in one expression.
  auto with = [](ScheduledItem i, auto change) {
    change(i);
    return i;
  };
  // A handleID without a name is enough to mark an agent's send. A person's own scheduling gives
  // no notice, as they just did it. A missed file is called a file only when it has no text, and a
  // failure's own detail replaces the general sentence. The last flag is true only for an agent's
  // newly scheduled send.
  const std::vector<Case> cases = {
      {"agent scheduled", with(item("1", S::scheduled), [](auto& i) { i.agent = "Claude"; }),
       ScheduledNotice{"Claude scheduled a message to Ana", "It goes 15/01/2027 08:00.", "1",
                       true}},
      {"person scheduled", item("2", S::scheduled), std::nullopt},
      {"agent without a name", with(item("3", S::scheduled), [](auto& i) { i.handleID = "h1"; }),
       ScheduledNotice{"An agent scheduled a message to Ana", "It goes 15/01/2027 08:00.", "3",
                       true}},
      {"person's sent", item("4", S::sent),
       ScheduledNotice{"Sent to Ana", "A message scheduled went.", "4", false}},
      {"agent's sent", with(item("5", S::sent), [](auto& i) { i.agent = "Claude"; }),
       ScheduledNotice{"Sent to Ana", "A message scheduled by Claude went.", "5", false}},
      {"nameless agent's sent", with(item("5b", S::sent), [](auto& i) { i.handleID = "h"; }),
       ScheduledNotice{"Sent to Ana", "A message scheduled by an agent went.", "5b", false}},
      {"file missed",
       with(item("6", S::missed),
            [](auto& i) {
              i.text.reset();
              i.fileName = "a.pdf";
            }),
       ScheduledNotice{"Not sent to Ana", "A file missed its deadline and was not sent.", "6",
                       false}},
      {"captioned file missed", with(item("7", S::missed), [](auto& i) { i.fileName = "a.pdf"; }),
       ScheduledNotice{"Not sent to Ana", "A message missed its deadline and was not sent.", "7",
                       false}},
      {"failed with detail", with(item("8", S::failed), [](auto& i) { i.detail = "Blocked."; }),
       ScheduledNotice{"Not sent to Ana", "Blocked.", "8", false}},
      {"failed", item("9", S::failed),
       ScheduledNotice{"Not sent to Ana", "WhatsApp did not take it.", "9", false}},
      {"uncertain", item("10", S::uncertain),
       ScheduledNotice{"Maybe sent to Ana",
                       "Parlorix can’t tell whether it went. Check the chat before sending it "
                       "again.",
                       "10", false}},
      {"sending", item("11", S::sending), std::nullopt},
      {"cancelled", item("12", S::cancelled), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduledNotices fresh{QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone::utc()};
    // Uses up the silent first list, so that the case's item counts as new in the second.
    fresh.changes({});
    auto got = fresh.changes({c.item});
    if (c.notice) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.notice);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// Sending is recorded without a notice, so the way from scheduled to sent gives just one. The
// empty list makes x unknown, and an unknown item in any list after the first gets the notice of
// its state.
TEST_F(NoticesTest, ScheduledSendingSentGivesOneNoticeAndAVanishedItemIsNewAgain) {
  using S = Store::ScheduledState;
  notices.changes({item("x", S::scheduled)});
  EXPECT_TRUE(notices.changes({item("x", S::sending)}).empty());
  EXPECT_EQ(notices.changes({item("x", S::sent)}).size(), 1u);
  EXPECT_TRUE(notices.changes({item("x", S::scheduled)}).empty());
  notices.changes({});
  EXPECT_EQ(notices.changes({item("x", S::sent)}).size(), 1u);
}

// The change to sent happens while notices are off. It must still be recorded, or turning them on
// would post it late from the unchanged list. Only the later change to failed is posted.
TEST(ScheduledSideTest, NoticesFollowTheListWhileOffAndPostWhileOn) {
  using S = Store::ScheduledState;
  MemoryDefaults defaults;
  RecordingNotifier notifier;
  FakeDaemon daemon;
  FakeHelper helper;
  FakeTimers timers;
  FakeMain main;
  FakeEngine engine;
  FakeHolds holds;
  WakeController wake({daemon, helper, defaults, timers, main.port(), [] { return at(0); }});
  ScheduledKeeper keeper(engine, wake, holds, timers, [] { return at(0); });
  ScheduledSide side(keeper, notifier, defaults);
  auto one = NoticesTest::item("x", S::scheduled);
  side.notice({one});
  ScheduledNoticesSetting::setOn(defaults, false);
  one.state = S::sent;
  side.notice({one});
  ScheduledNoticesSetting::setOn(defaults, true);
  side.notice({one});
  EXPECT_TRUE(notifier.posted.empty());
  one.state = S::failed;
  side.notice({one});
  ASSERT_EQ(notifier.posted.size(), 1u);
  EXPECT_EQ(notifier.posted[0].scheduled, "x");
  EXPECT_EQ(notifier.posted[0].title, "Not sent to Ana");
}

// The two settings fall back in opposite directions. Notices stay on unless a boolean false is
// stored, so the string "no" does not turn them off, and the string "true" does not turn the wake
// helper on.
TEST(SettingsTest, StoredValuesOfAnotherTypeReadAsTheirDefaults) {
  MemoryDefaults defaults;
  EXPECT_TRUE(ScheduledNoticesSetting::on(defaults));
  defaults.setString(ScheduledNoticesSetting::key, "no");
  EXPECT_TRUE(ScheduledNoticesSetting::on(defaults));
  ScheduledNoticesSetting::setOn(defaults, false);
  EXPECT_FALSE(ScheduledNoticesSetting::on(defaults));
  // The wake setting is off unless a boolean says on.
  FakeDaemon daemon;
  // The service is enabled, so the state can be off only because of the setting.
  daemon.current = Status::enabled;
  FakeHelper helper;
  FakeTimers timers;
  FakeMain main;
  defaults.setString(WakeController::settingKey, "true");
  WakeController wake({daemon, helper, defaults, timers, main.port(), [] { return at(0); }});
  wake.start();
  EXPECT_EQ(wake.state().kind, Kind::off);
}

TEST(SendLaterTest, DefaultTimesRoundHalfAnHourAheadUpToAQuarter) {
  // 10:07:30 UTC on a day counted from the reference date.
  const double day = 9'500 * 86'400.0;
  struct Case {
    double clock, send;
  };
  // 10:07:30 plus half an hour is 10:37:30, which goes up to 10:45. 10:15:00 gives exactly 10:45
  // and stays there, while one second more gives 10:45:01 and goes up to 11:00. The deadline is an
  // hour after the send time.
  const std::vector<Case> cases = {
      {10 * 3600 + 7 * 60 + 30, 10 * 3600 + 45 * 60},
      {10 * 3600 + 15 * 60, 10 * 3600 + 45 * 60},
      {10 * 3600 + 15 * 60 + 1, 11 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    auto now = fromReferenceSeconds(day + c.clock);
    EXPECT_DOUBLE_EQ(referenceSeconds(SendLater::defaultSendTime(now)), day + c.send);
    EXPECT_DOUBLE_EQ(referenceSeconds(SendLater::defaultDeadline(now)), day + c.send + 3600);
  }
}

TEST(SendLaterTest, SummaryDeadlineAndRefusals) {
  std::string exact(160, 'a');
  EXPECT_EQ(SendLater::shownSummary(exact), exact);
  // The limit counts characters, not bytes: 161 of them are cut to 159 plus the ellipsis, which
  // makes 160 again.
  EXPECT_EQ(SendLater::shownSummary(exact + "é"), std::string(159, 'a') + "…");
  auto t = at(1000);
  auto hour = std::chrono::seconds(3600);
  // The first argument is the new send time, the second the old deadline. A deadline still later
  // than the send time is kept. One that is equal or earlier moves to an hour after it.
  EXPECT_EQ(SendLater::deadlineAfterMove(t, t), t + hour);
  EXPECT_EQ(SendLater::deadlineAfterMove(t + hour, t), t + 2 * hour);
  EXPECT_EQ(SendLater::deadlineAfterMove(t, t + 2 * hour), t + 2 * hour);
  // The arguments are the send time, the optional deadline and now. A send time equal to now is
  // accepted and one second in the past is not, while a deadline equal to the send time is
  // refused.
  EXPECT_EQ(SendLater::problem(t, std::nullopt, t + std::chrono::seconds(1)),
            "Choose a time that hasn’t passed.");
  EXPECT_EQ(SendLater::problem(t, t, t), "The deadline must be after the send time.");
  EXPECT_EQ(SendLater::problem(t, std::nullopt, t), std::nullopt);
  EXPECT_EQ(SendLater::problem(t, t + std::chrono::seconds(60), t), std::nullopt);
}

// The Advanced page's wake row reads and drives the application's one
// controller: its states, its acknowledged wakes as dates, its changes.
TEST_F(WakeTest, TheSettingsRowFollowsTheController) {
  make(false, Status::notRegistered);
  WakeSetting setting(*wake);
  int updates = 0;
  setting.setOnChange([&] { ++updates; });
  EXPECT_EQ(setting.state(), (WakeState{WakeState::Kind::off, {}}));

  setting.setEnabled(true);
  EXPECT_EQ(defaults.boolean(WakeController::settingKey), std::optional<bool>(true));
  EXPECT_EQ(setting.state().kind, WakeState::Kind::on);
  EXPECT_GT(updates, 0);

  wake->plan({in(3600)});
  answer();
  ASSERT_FALSE(wake->wakes().empty());
  std::vector<Date> dates;
  for (double seconds : wake->wakes())
    dates.push_back(fromReferenceSeconds(seconds));
  EXPECT_EQ(setting.wakes(), dates);
  // The tolerance of two minutes is there because a planned wake need not fall exactly on the send
  // time.
  EXPECT_NEAR(std::chrono::duration<double>(setting.wakes().front() - now).count(), 3600, 120);

  daemon.current = Status::notFound;
  // The row asks the controller to read the status again, since the fake's change alone tells
  // nobody.
  setting.refreshStatus();
  EXPECT_EQ(setting.state(),
            (WakeState{WakeState::Kind::unavailable, "This copy of Parlorix has no wake helper."}));
}

}  // namespace
}  // namespace parlorix
