// The engine model: the latest snapshot only, listeners on change, and the
// words for accounts and activity.
#include <gtest/gtest.h>

#include "Fakes.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixUI/model/EngineModel.hpp"

namespace parlorix {
namespace {

using namespace testing;

struct EngineModelTest : ::testing::Test {
  FakeEngine engine;
  FakeMain main;
  EngineModel model{engine, main.port()};
  std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> seen;
  void SetUp() override {
    model.listeners.push_back(
        [this](const std::optional<EngineSnapshot>& old, const EngineSnapshot& now) {
          seen.emplace_back(old ? std::optional(old->revision) : std::nullopt, now.revision);
        });
  }
  static EngineSnapshot revision(std::int64_t r) {
    EngineSnapshot s;
    s.revision = r;
    return s;
  }
};

TEST_F(EngineModelTest, ObservingTwiceRegistersOnceAndKeepsOnlyTheNewestPendingSnapshot) {
  model.observe();
  model.observe();
  EXPECT_EQ(engine.observerSets, 1);
  // Three snapshots before the interface thread gets to run: one delivery,
  // of the newest.
  engine.observer(revision(1));
  engine.observer(revision(2));
  engine.observer(revision(3));
  EXPECT_EQ(main.queue.size(), 1u);
  main.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<std::optional<std::int64_t>, std::int64_t>{std::nullopt, 3}));
  engine.observer(revision(4));
  main.drain();
  EXPECT_EQ(seen.back(), (std::pair<std::optional<std::int64_t>, std::int64_t>{3, 4}));
}

// A stream of changes reaches the listeners once per pause, always ending
// on the newest; a change after a quiet spell goes at once.
TEST_F(EngineModelTest, PacedDeliveriesWaitOutThePauseAndEndOnTheNewest) {
  FakeTimers timers;
  model.pace(timers, 0.1);
  model.observe();
  auto pauses = [&] { return timers.live(); };
  engine.observer(revision(1));
  main.drain();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(pauses().size(), 1u);
  EXPECT_EQ(pauses()[0]->seconds, 0.1);
  // During the pause: nothing delivered, nothing more queued.
  engine.observer(revision(2));
  main.drain();
  engine.observer(revision(3));
  EXPECT_TRUE(main.queue.empty());
  EXPECT_EQ(seen.size(), 1u);
  auto pause = pauses()[0];
  pause->fire();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::pair<std::optional<std::int64_t>, std::int64_t>{1, 3}));
  // That delivery began a pause of its own; ending it with nothing waiting
  // leaves the model quiet, and the next change goes at once.
  ASSERT_EQ(pauses().size(), 1u);
  EXPECT_NE(pauses()[0], pause);
  pauses()[0]->fire();
  EXPECT_TRUE(pauses().empty());
  engine.observer(revision(4));
  main.drain();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].second, 4);
}

TEST_F(EngineModelTest, AnEqualSnapshotChangesNothing) {
  model.apply(revision(7));
  model.apply(revision(7));
  EXPECT_EQ(seen.size(), 1u);
  auto waiting = revision(7);
  waiting.waiting = 1;
  model.apply(waiting);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(model.waiting(), 1);
}

// Each snapshot handed over is copied into the storage of one the model let
// go: what that one held must never show through, and the listeners see
// every delivered snapshot whole, the last one above all.
TEST_F(EngineModelTest, SnapshotsTakenIntoReusedStorageArriveWhole) {
  auto handle = [](std::string id, std::optional<std::string> client, std::int64_t chats) {
    EngineHandleSummary summary;
    summary.id = id;
    summary.label = "Agent chat " + id;
    summary.client = std::move(client);
    summary.allowedChats = chats;
    if (chats > 1) summary.rules = {{Action::send, ActionRule::allow}};
    return summary;
  };
  auto snapshot = [](std::vector<EngineHandleSummary> handles, bool paired, std::int64_t r) {
    EngineSnapshot s;
    s.handles = std::move(handles);
    if (paired) s.pairing = EnginePairing{EnginePairing::QR{"2@code"}};
    s.working = static_cast<std::int64_t>(s.handles.size());
    s.revision = r;
    return s;
  };
  const std::vector<EngineSnapshot> published = {
      snapshot({handle("h1", "Claude", 3), handle("h2", std::nullopt, 0),
                handle("h3", "A much longer client name than fits inline", 2)},
               true, 1),
      snapshot({handle("h2", "Codex", 1)}, false, 2),
      snapshot({}, true, 3),
      snapshot({handle("h4", std::nullopt, 5), handle("h1", "Claude", 0)}, false, 4),
      snapshot({handle("h4", std::nullopt, 5), handle("h1", "Claude", 0)}, false, 4),
      snapshot({handle("h1", "Claude", 3)}, false, 5),
  };
  std::vector<EngineSnapshot> delivered;
  model.listeners.push_back([&](const std::optional<EngineSnapshot>&, const EngineSnapshot& now) {
    delivered.push_back(now);
  });
  model.observe();
  // One at a time, and the first two of the list before the interface
  // thread runs.
  for (std::size_t i = 0; i < published.size(); ++i) {
    engine.observer(published[i]);
    if (i == 1) continue;
    main.drain();
    ASSERT_TRUE(model.snapshot());
    EXPECT_EQ(*model.snapshot(), published[i]) << i;
  }
  // The second was replaced by the third while it waited; the fifth, equal
  // to the fourth, changed nothing.
  const std::vector<EngineSnapshot> expected = {published[0], published[2], published[3],
                                                published[5]};
  EXPECT_EQ(delivered, expected);
}

TEST_F(EngineModelTest, ADeliveryQueuedForAModelThatWentAwayDoesNothing) {
  auto gone = std::make_unique<EngineModel>(engine, main.port());
  gone->observe();
  engine.observer(revision(1));
  gone.reset();
  main.drain();  // must not touch the destroyed model
  engine.observer(revision(2));
  EXPECT_TRUE(main.queue.empty());
}

TEST_F(EngineModelTest, DerivedValuesWithAndWithoutSnapshot) {
  EXPECT_FALSE(model.hasLinkedAccount());
  EXPECT_FALSE(model.isRunning());
  EXPECT_TRUE(model.accounts().empty());
  EXPECT_TRUE(model.handles().empty());
  EXPECT_EQ(model.revision(), 0);
  EngineSnapshot s;
  s.accounts = {account("+1", "logged_out")};
  model.apply(s);
  EXPECT_FALSE(model.hasLinkedAccount());
  s.accounts.push_back(account("+2", "disconnected"));
  model.apply(s);
  EXPECT_TRUE(model.hasLinkedAccount());
}

TEST(AccountWords, StatesAndTones) {
  using Tone = AccountWords::Tone;
  struct Case {
    std::string state;
    std::optional<std::int64_t> progress;
    std::string words;
    Tone tone;
  };
  const Case cases[] = {
      {"connected", std::nullopt, "Connected", Tone::good},
      {"connected", 0, "Syncing history · 0%", Tone::busy},
      {"connecting", 42, "Syncing history · 42%", Tone::busy},
      {"connecting", std::nullopt, "Connecting…", Tone::busy},
      {"disconnected", 30, "Disconnected", Tone::bad},
      {"logged_out", std::nullopt, "Signed out", Tone::quiet},
      {"stream_replaced", std::nullopt, "Replaced by another connection", Tone::bad},
      {"temporarily_banned", std::nullopt, "Temporarily banned by WhatsApp", Tone::bad},
      {"client_outdated_now", std::nullopt, "Client Outdated Now", Tone::bad},
      {"", std::nullopt, "", Tone::bad},
  };
  for (const auto& c : cases) {
    auto status = account("+1", c.state);
    status.historyProgress = c.progress;
    EXPECT_EQ(AccountWords::state(status), c.words) << c.state;
    EXPECT_EQ(AccountWords::tone(status), c.tone) << c.state;
  }
}

TEST(ActivityWords, OutcomesAndLines) {
  EXPECT_EQ(ActivityWords::outcome("ok"), "Done");
  EXPECT_EQ(ActivityWords::outcome("E_PAUSED"), "Stopped by you");
  EXPECT_EQ(ActivityWords::outcome("E_ENGINE_GONE"), std::string(meaning(ErrorCode::engineGone)));
  EXPECT_EQ(ActivityWords::outcome("E_SOMETHING_NEW"), "E_SOMETHING_NEW");

  Store::ActivityRow row;
  row.at = at(0);
  row.tool = "parlorix_schedule";
  row.agent = "Claude";
  row.chat = "Ana";
  row.outcome = "E_DENIED";
  EXPECT_EQ(ActivityWords::line(row, at(300)),
            "Claude · Schedule a message · Ana · Denied · 5 min ago");

  Store::ActivityRow bare;
  bare.at = at(0);
  bare.tool = "parlorix_session_close";
  bare.outcome = "ok";
  EXPECT_EQ(ActivityWords::line(bare, at(3)), "An agent · Close the session · just now");
  bare.tool = "parlorix_future_tool";
  EXPECT_EQ(ActivityWords::line(bare, at(3)), "An agent · future_tool · just now");
}

}  // namespace
}  // namespace parlorix
