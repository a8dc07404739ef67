/*
 * Checks how an engine is built, started, stopped and let go: its folders, the handles and
 * settings it reads from the store, the order of its calls to the service, and the fate of events
 * around a start or stop. The harness supplies the store, a clock that tests can move, a service
 * double that can hold or fail calls, and the loop that run(), drain() and runUntil() turn. Where
 * event delivery is the subject, Recorder takes the place of the ingest, so a test sees the pump
 * alone and can make an event wait or fail.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <fstream>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EngineHarness;

// Takes the events the engine's pump hands over in place of the ingest and
// records them; an Unknown event fails, and while `holding` is set each event
// waits for release().
class Recorder {
 public:
  // An event is added when it arrives, before any waiting or failing, so this shows what the pump
  // has handed over, not what is finished.
  std::vector<Wire::Event> handled;
  bool holding = false;

  // The engine built over the harness, its events handed here.
  std::shared_ptr<Engine> engine(EngineHarness& h) {
    // The handler keeps a bare pointer to this recorder, so the recorder has to outlive the
    // engine. It is set before the caller can start the engine, so no event goes to the ingest.
    auto made = h.makeEngine();
    made->eventPump().handleWith([this](Wire::Event event) { return take(std::move(event)); });
    return made;
  }

  void release() {
    // Cleared before anything resumes. If resuming lets the next event into take(), that event
    // must pass straight through and not be added to held_ while the loop walks over it.
    holding = false;
    for (auto& waiter : held_)
      std::move(waiter).resume();
    held_.clear();
  }

 private:
  // Takes the event by value: the coroutine may be suspended for long and still reads the event
  // afterwards. An Unknown event throws only after it was recorded and released.
  asio::awaitable<void> take(Wire::Event event) {
    handled.push_back(event);
    if (holding) {
      // Suspends this coroutine by storing its completion handler in held_. Nothing resumes it
      // until release() does.
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler) { held_.emplace_back(std::move(handler)); }, asio::use_awaitable);
    }
    if (const auto* unknown = std::get_if<Wire::Event::Unknown>(&event.value)) {
      throw WireError("failed", "cannot handle " + unknown->type);
    }
  }

  // One entry for each suspended take(). Resuming moves from the entry, so release() empties the
  // list afterwards.
  std::vector<Resumption<>> held_;
};

// The number becomes the message text, which messagesOf() reads back to check the order.
Wire::Event logEvent(int n) {
  return Wire::Event::Log{"info", "test", std::to_string(n)};
}

// Gives the message of a Log event and the type of an Unknown one, so a failing event keeps its
// place in the list. Other kinds are skipped.
std::vector<std::string> messagesOf(const std::vector<Wire::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (const auto* log = std::get_if<Wire::Event::Log>(&event.value)) out.push_back(log->message);
    if (const auto* unknown = std::get_if<Wire::Event::Unknown>(&event.value)) {
      out.push_back(unknown->type);
    }
  }
  return out;
}

// A record in which only the id and the time of last use matter to the tests.
HandleRecord handle(std::string id, Date lastUsed) {
  HandleRecord record(std::move(id), std::nullopt, std::nullopt, lastUsed, false, std::nullopt, {},
                      {});
  return record;
}

class EngineLifecycle : public ::testing::Test {
 protected:
  // start() asks for the accounts, so an empty list is the default answer; tests that need
  // accounts replace it.
  EngineLifecycle() { h.whatsApp->answer("accounts", hublet::JSON::Array{}); }
  // Before the harness: the engine it keeps hands events to the recorder
  // until it goes.
  Recorder recorder;
  EngineHarness h;
};

TEST_F(EngineLifecycle, FoldersBesideTheDownloadsFolder) {
  auto engine = h.makeEngine();
  const auto data = h.root / "data";
  // Both folders are derived from the downloads folder by going up to its parent, `data`, which is
  // itself protected.
  EXPECT_EQ(engine->outboxDirectory(), data / "Outbox");
  EXPECT_EQ(engine->workDirectory(), data / "Work");
  EXPECT_EQ(engine->protectedDirectories(), std::vector<std::filesystem::path>{data});

  // The downloads path ends in a slash here. A plain parent_path() of "data/Downloads/" is
  // "data/Downloads", yet the work folder must still be `data/Work`. The last argument moves the
  // outbox and nothing else.
  auto given = std::make_shared<Engine>(h.io.get_executor(), h.store, h.whatsApp, h.person,
                                        h.sessionDatabase().string(), data / "Downloads/",
                                        std::vector<std::filesystem::path>{"/keys", "/more"},
                                        "Linux", nullptr, h.root / "Elsewhere");
  EXPECT_EQ(given->outboxDirectory(), h.root / "Elsewhere");
  EXPECT_EQ(given->workDirectory(), data / "Work");
  // The derived folder comes first, then the given ones in their order. The outbox given
  // separately is not added.
  EXPECT_EQ(given->protectedDirectories(),
            (std::vector<std::filesystem::path>{data, "/keys", "/more"}));
  EXPECT_FALSE(given->running());
  // Building an engine makes no call to the service; that is left to start().
  EXPECT_EQ(h.whatsApp->journal(), std::vector<std::string>{});
}

TEST_F(EngineLifecycle, NextHandleNumberFollowsStoredHandles) {
  // With no stored handles the numbering begins at 1.
  EXPECT_EQ(h.makeEngine()->nextHandleNumber(), 1);
  EXPECT_EQ(h.engine->handles().size(), 0u);

  const Date t = h.clock.now();
  // The highest number that counts is 12, so the next is 13. hx is loaded but has no number to
  // count. The record of h99 lacks most of its fields: it is not loaded, and its number doesn't
  // count either. That leaves three handles.
  h.store->saveHandle("d3", "h3", handle("h3", t));
  h.store->saveHandle("d12", "h12", handle("h12", t));
  h.store->saveHandle("dx", "hx", handle("hx", t));
  h.store->saveHandle("dbad", "h99", hublet::JSON::object({{"id", "h99"}}));
  auto engine = h.makeEngine();
  EXPECT_EQ(engine->nextHandleNumber(), 13);
  EXPECT_EQ(engine->handles().size(), 3u);
  EXPECT_EQ(engine->handles().at("d12").id, "h12");
}

TEST_F(EngineLifecycle, NextHandleNumberPassesEndedHandlesInTheActivityLog) {
  // h7 ended and its record is gone, but its activity stays; a new session
  // must not be called h7 again.
  h.store->saveHandle("d3", "h3", handle("h3", h.clock.now()));
  // The stored handle gives 3 and the log gives 7, so the next number is 8. The rows without a
  // handle and the one of "person" have no number and must not disturb the count.
  h.store->logActivity("h7", "Agent chat h7", "parlorix_read", std::nullopt, "ok", std::nullopt);
  h.store->logActivity(std::nullopt, std::nullopt, "parlorix_status", std::nullopt, "ok",
                       std::nullopt);
  h.store->logActivity("person", std::nullopt, "parlorix_read", std::nullopt, "ok", std::nullopt);
  EXPECT_EQ(h.makeEngine()->nextHandleNumber(), 8);
}

TEST_F(EngineLifecycle, IdleLimitComesFromTheSetting) {
  // A day is the limit when nothing is stored. The setting is read by a newly built engine, hence
  // makeEngine() after each change.
  EXPECT_EQ(h.makeEngine()->idleLimit(), IdleLimit::day);
  h.store->setSetting("idleLimit", std::string("Day"));
  EXPECT_EQ(h.makeEngine()->idleLimit(), IdleLimit::day);
  h.store->setSetting("idleLimit", IdleLimit::week);
  EXPECT_EQ(h.makeEngine()->idleLimit(), IdleLimit::week);
}

TEST_F(EngineLifecycle, StartRunsTheWholeSequenceOnce) {
  auto engine = h.makeEngine();
  // A file in a nested folder shows that start() removes the work folder with all its contents,
  // not just an empty one.
  std::filesystem::create_directories(engine->workDirectory() / "inner");
  std::ofstream(engine->workDirectory() / "inner" / "voice.ogg") << "x";
  // One activity row from 91 days ago and one from 89 days ago.
  const Date now = h.clock.now();
  // Rows take their time from the clock, so it goes back 91 days, then forward 2 to 89 days ago,
  // and is set to the present again before the start.
  h.clock.advance(-91 * 86400.0);
  h.store->logActivity("h1", std::nullopt, "old", std::nullopt, "ok", std::nullopt);
  h.clock.advance(2 * 86400.0);
  h.store->logActivity("h1", std::nullopt, "recent", std::nullopt, "ok", std::nullopt);
  h.clock.set(now);

  h.run(engine->start());
  EXPECT_TRUE(engine->running());
  // The service has to be running before it can be asked for its accounts.
  EXPECT_EQ(h.whatsApp->journal(), (std::vector<std::string>{"start", "accounts"}));
  EXPECT_EQ(h.whatsApp->databasePath(), h.sessionDatabase().string());
  EXPECT_EQ(h.whatsApp->deviceName(), "Linux");
  EXPECT_FALSE(std::filesystem::exists(engine->workDirectory()));
  auto rows = h.store->activity(10, std::nullopt);
  // Start drops old activity. The limit lies between the two rows: 91 days is too old, 89 is kept.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "recent");
  ASSERT_FALSE(h.snapshots.empty());
  EXPECT_TRUE(h.snapshots.back().isRunning);

  const auto published = h.snapshots.size();
  // Starting a running engine does nothing: no call to the service and no new snapshot.
  h.run(engine->start());
  EXPECT_EQ(h.whatsApp->journal(), (std::vector<std::string>{"start", "accounts"}));
  EXPECT_EQ(h.snapshots.size(), published);
}

TEST_F(EngineLifecycle, StopDisconnectsEveryAccountInOneSnapshot) {
  auto engine = h.makeEngine();
  // Stopping an engine that never started reaches neither the service nor the snapshots.
  h.run(engine->stop());
  EXPECT_EQ(h.whatsApp->stopCount(), 0);
  EXPECT_TRUE(h.snapshots.empty());

  h.whatsApp->answer(
      "accounts",
      hublet::JSON::array(
          {hublet::JSON::object(
               {{"account", "4915"}, {"connected", true}, {"loggedIn", true}, {"pushName", "Ana"}}),
           hublet::JSON::object({{"account", "4477"}, {"connected", false}, {"loggedIn", true}})}));
  h.run(engine->start());
  ASSERT_EQ(engine->accounts().size(), 2u);
  EXPECT_EQ(engine->accounts().at(Account("+4915")).state, ConnectionState::connected);
  // Logged in but not connected is shown as connecting, because the service is expected to get
  // there without the person.
  EXPECT_EQ(engine->accounts().at(Account("+4477")).state, ConnectionState::connecting);

  h.snapshots.clear();
  h.run(engine->stop());
  EXPECT_FALSE(engine->running());
  EXPECT_EQ(h.whatsApp->stopCount(), 1);
  // All accounts change in the same snapshot that shows the engine as stopped, so no state in
  // between is ever shown.
  ASSERT_EQ(h.snapshots.size(), 1u);
  const auto& shown = h.snapshots[0];
  EXPECT_FALSE(shown.isRunning);
  ASSERT_EQ(shown.accounts.size(), 2u);
  for (const auto& account : shown.accounts)
    EXPECT_EQ(account.state, ConnectionState::disconnected);
  // Accounts are sorted by number: +4477 comes before +4915, so Ana's is the second. Disconnecting
  // keeps the name.
  EXPECT_EQ(shown.accounts[1].pushName, "Ana");

  h.run(engine->stop());
  EXPECT_EQ(h.whatsApp->stopCount(), 1);
  EXPECT_EQ(h.snapshots.size(), 1u);

  // A stopped engine starts from the beginning again.
  h.run(engine->start());
  EXPECT_EQ(h.whatsApp->startCount(), 2);
  EXPECT_TRUE(engine->running());
}

TEST_F(EngineLifecycle, FailingServiceStartChangesNothing) {
  auto engine = h.makeEngine();
  // Fails the next service start. The error must reach the caller of start() unchanged, and the
  // attempt further down succeeds.
  h.whatsApp->failStart(std::make_exception_ptr(WireError("database", "The disk is full.")));
  try {
    h.run(engine->start());
    FAIL() << "start did not fail";
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError("database", "The disk is full."));
  }
  EXPECT_FALSE(engine->running());
  EXPECT_TRUE(h.snapshots.empty());
  // After a failed start the accounts are not asked for.
  EXPECT_EQ(h.whatsApp->journal(), std::vector<std::string>{"start"});
  // No event reaches an engine whose start failed.
  EXPECT_FALSE(h.whatsApp->emit(logEvent(1)));

  h.run(engine->start());
  EXPECT_TRUE(engine->running());
  EXPECT_EQ(h.whatsApp->journal(), (std::vector<std::string>{"start", "start", "accounts"}));
}

TEST_F(EngineLifecycle, SecondStartWaitsForTheFirstServiceStart) {
  auto engine = h.makeEngine();
  h.whatsApp->holdStart();
  int finished = 0;
  std::exception_ptr failures[2];
  // Both starts are under way before the service answers. The second joins the first instead of
  // starting the service again, so the count stays at 1 and both get the same outcome.
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(h.io, engine->start(), [&, i](std::exception_ptr e) {
      failures[i] = e;
      finished += 1;
    });
  }
  h.drain();
  EXPECT_EQ(h.whatsApp->startCount(), 1);
  EXPECT_FALSE(engine->running());
  EXPECT_EQ(finished, 0);

  // Set while the start is held, so the failure takes effect on release. Each caller has to be
  // told of it, not just the first.
  h.whatsApp->failStart(std::make_exception_ptr(WireError("connect_failed", "No network.")));
  h.whatsApp->releaseStart();
  h.runUntil([&] { return finished == 2; });
  EXPECT_EQ(h.whatsApp->startCount(), 1);
  EXPECT_FALSE(engine->running());
  for (auto& failure : failures)
    EXPECT_TRUE(failure);

  // The failed round must leave nothing behind that blocks a new one. `finished` runs on from 2 to
  // 4, and the service is started once more for both callers.
  h.whatsApp->holdStart();
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(h.io, engine->start(), [&, i](std::exception_ptr e) {
      failures[i] = e;
      finished += 1;
    });
  }
  h.drain();
  h.whatsApp->releaseStart();
  h.runUntil([&] { return finished == 4; });
  EXPECT_EQ(h.whatsApp->startCount(), 2);
  EXPECT_TRUE(engine->running());
  for (auto& failure : failures)
    EXPECT_FALSE(failure);
}

TEST_F(EngineLifecycle, AStopWhileStartingHasTheLastWord) {
  auto engine = h.makeEngine();
  // A send the last run left under way: the outbox's start marks it.
  h.store->addScheduled("s1", Account("+4915"), "a@s.whatsapp.net", Bytes{}, h.clock.now(),
                        std::nullopt);
  // Claiming puts the send into the state `sending`, as if an engine had ended in the middle of
  // it. When an outbox starts, it turns such a send into `uncertain`, so the state tells whether
  // one did.
  ASSERT_TRUE(h.store->claimScheduled("s1"));
  auto stateOfSend = [&] { return h.store->scheduled("s1")->state; };
  h.whatsApp->answer("accounts",
                     hublet::JSON::array({hublet::JSON::object(
                         {{"account", "4915"}, {"connected", true}, {"loggedIn", true}})}));
  // Holds start() halfway: the service is started, but the accounts are not known yet. The stop
  // below falls into this gap.
  h.whatsApp->hold("accounts");
  bool started = false;
  asio::co_spawn(h.io, engine->start(), [&](std::exception_ptr e) {
    // A start overtaken by a stop ends without an error. Callers have to look at running() to
    // learn the result.
    EXPECT_FALSE(e);
    started = true;
  });
  h.drain();
  ASSERT_EQ(h.whatsApp->heldCalls("accounts"), 1u);

  h.run(engine->stop());
  h.whatsApp->release("accounts");
  h.runUntil([&] { return started; });
  h.drain();
  // The listing from before the stop shows nothing live, and a stopped
  // engine gets no outbox.
  EXPECT_FALSE(engine->running());
  EXPECT_TRUE(engine->accounts().empty());
  // Still `sending`: the overtaken start went no further, and the outbox did not touch the send.
  EXPECT_EQ(stateOfSend(), Store::ScheduledState::sending);
  EXPECT_FALSE(engine->outbox().looping());
  ASSERT_FALSE(h.snapshots.empty());
  EXPECT_FALSE(h.snapshots.back().isRunning);

  // Started again, it runs the whole sequence.
  h.run(engine->start());
  EXPECT_EQ(stateOfSend(), Store::ScheduledState::uncertain);
  EXPECT_TRUE(engine->outbox().looping());
  EXPECT_EQ(engine->accounts().at(Account("+4915")).state, ConnectionState::connected);
}

TEST_F(EngineLifecycle, EventsFromAnotherThreadAreHandledInOrder) {
  auto engine = recorder.engine(h);
  h.run(engine->start());
  std::vector<Wire::Event> events;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // Event 7 makes the recorder throw. Its type is "7", so it fills its place in the expected
    // list like the others.
    events.push_back(i == 7 ? Wire::Event(Wire::Event::Unknown{"7"}) : logEvent(i));
    expected.push_back(std::to_string(i));
  }
  h.whatsApp->emitFromThread(events);
  h.runUntil([&] { return recorder.handled.size() == 200; });
  // The failing event did not stop the ones after it.
  EXPECT_EQ(messagesOf(recorder.handled), expected);
}

// Gives the event the number under which it is confirmed to the service. An event without one is
// handled but never confirmed.
Wire::Event kept(Wire::Event event, std::int64_t handoff) {
  event.handoff = handoff;
  return event;
}

// The arguments of the `confirm` calls in the order made. A call is listed as soon as it goes out,
// even while its answer is held.
std::vector<hublet::JSON> confirmations(const testing::FakeWhatsAppEngine& whatsApp) {
  std::vector<hublet::JSON> out;
  for (const auto& call : whatsApp.calls())
    if (call.method == "confirm") out.push_back(call.arguments);
  return out;
}

TEST_F(EngineLifecycle, HandledEventsAreConfirmedOneCallAtATimeAndFailedOnesNever) {
  auto engine = recorder.engine(h);
  h.run(engine->start());
  h.whatsApp->answer("confirm", nullptr);
  h.whatsApp->hold("confirm");
  ASSERT_TRUE(h.whatsApp->emit(kept(logEvent(1), 7)));
  h.runUntil([&] { return h.whatsApp->heldCalls("confirm") == 1; });
  // While that call is out, the next ones gather; the one that fails and
  // the one without a number are not confirmed.
  ASSERT_TRUE(h.whatsApp->emit(kept(logEvent(2), 8)));
  ASSERT_TRUE(h.whatsApp->emit(kept(Wire::Event::Unknown{"broken"}, 9)));
  ASSERT_TRUE(h.whatsApp->emit(logEvent(3)));
  ASSERT_TRUE(h.whatsApp->emit(kept(logEvent(4), 10)));
  // Waits for five handled events: 1, 2, the broken one, 3 and 4. Still there is just one
  // confirmation, because the first hasn't been answered.
  h.runUntil([&] { return recorder.handled.size() == 5; });
  EXPECT_EQ(confirmations(*h.whatsApp).size(), 1u);
  h.whatsApp->fail("confirm", WireError("service_unavailable", "gone"));
  h.whatsApp->release("confirm");
  h.runUntil([&] { return confirmations(*h.whatsApp).size() == 2; });
  // A confirmation that failed is not sent again (the service hands those
  // events over again when it starts), and later ones still go out.
  h.whatsApp->answer("confirm", nullptr);
  ASSERT_TRUE(h.whatsApp->emit(kept(logEvent(5), 11)));
  h.runUntil([&] { return confirmations(*h.whatsApp).size() == 3; });
  h.drain();
  using hublet::JSON;
  // 7 went out alone, as nothing else was ready. 8 and 10 gathered behind it, without the failed 9
  // and the event that has no number. 11 follows on its own, so a failed confirmation neither
  // blocks the later ones nor joins them.
  EXPECT_EQ(confirmations(*h.whatsApp),
            (std::vector<JSON>{JSON::object({{"handoffs", JSON::array({7})}}),
                               JSON::object({{"handoffs", JSON::array({8, 10})}}),
                               JSON::object({{"handoffs", JSON::array({11})}})}));
}

TEST_F(EngineLifecycle, StopLetsThePumpDrain) {
  auto engine = recorder.engine(h);
  h.run(engine->start());
  recorder.holding = true;
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(h.whatsApp->emit(logEvent(i)));
  h.drain();
  // The pump hands over one event at a time: while 1 is held, 2 and 3 wait in the pump.
  EXPECT_EQ(messagesOf(recorder.handled), std::vector<std::string>{"1"});

  h.run(engine->stop());
  EXPECT_FALSE(engine->running());
  // After the stop new events are refused, but those accepted before it are still handled once the
  // first is released. An event accepted by emit() is not lost through a stop.
  EXPECT_FALSE(h.whatsApp->emit(logEvent(4)));
  recorder.release();
  h.drain();
  EXPECT_EQ(messagesOf(recorder.handled), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(EngineLifecycle, TasksDoNotKeepTheEngineAlive) {
  std::weak_ptr<Engine> weak;
  {
    auto engine = recorder.engine(h);
    h.run(engine->start());
    weak = engine;
    // The harness keeps a reference of its own to the engine it made. Without this reset the weak
    // pointer could not expire, whatever the tasks do.
    h.engine.reset();
  }
  // Lets the tasks left on the loop run out. If one of them owned the engine, it would still be
  // alive below.
  h.drain();
  EXPECT_TRUE(weak.expired());
  // The service may still deliver; the pump drops what no engine can take.
  EXPECT_TRUE(h.whatsApp->emit(logEvent(1)));
  h.drain();
}

TEST_F(EngineLifecycle, RefreshAccountsMergesStoredAndReportedAccounts) {
  // Storing a chat is what makes an account known to the store. +1555 is known there alone, +4915
  // is also reported by the service.
  h.store->upsertChats(Account("+1555"),
                       {Wire::Chat{.jid = "g@g.us", .name = "G", .isGroup = true}});
  h.store->upsertChats(Account("+4915"), {Wire::Chat{.jid = "a@s.whatsapp.net"}});
  auto engine = h.makeEngine();
  h.whatsApp->answer(
      "accounts",
      hublet::JSON::array({hublet::JSON::object(
          {{"account", "4915"}, {"pushName", ""}, {"connected", true}, {"loggedIn", true}})}));
  h.run(engine->start());
  ASSERT_EQ(engine->accounts().size(), 2u);
  const auto& gone = engine->accounts().at(Account("+1555"));
  // Stored but not reported means signed out. The account stays listed, so its messages can still
  // be reached.
  EXPECT_EQ(gone.state, ConnectionState::loggedOut);
  EXPECT_EQ(gone.detail,
            "Signed out. Link this number again to resume; stored messages are kept until you "
            "delete the account.");
  const auto& live = engine->accounts().at(Account("+4915"));
  EXPECT_EQ(live.state, ConnectionState::connected);
  EXPECT_EQ(live.detail, std::nullopt);
  // The service reported an empty name, which is treated as no name at all.
  EXPECT_EQ(live.pushName, std::nullopt);
}

}  // namespace
}  // namespace parlorix
