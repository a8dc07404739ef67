// The tray icon and its panel: symbol, re-render timer, reads of activity
// and scheduled sends, panel placement and the routing of panel actions.
#include <gtest/gtest.h>

#include <algorithm>

#include "Fakes.hpp"
#include "ParlorixUI/model/StatusMenu.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Builds a StatusMenu over fakes and keeps hold of both ends. The clock lambda reads now, so a
// test moves time by assigning to it, and panelPerform and panelDismissed stand in for a click in
// the panel and a loss of focus. The menu owns the panel, and panel is only a view of it, null
// until the first one is made. The menu is declared last so that it is destroyed before the fakes
// it uses.
struct StatusMenuTest : ::testing::Test {
  FakeEngine engine;
  FakeMain main;
  EngineModel model{engine, main.port()};
  FakeApprovals approvals;
  FakeTray tray;
  FakeTimers timers;
  Date now = at(100);
  FakePanel* panel = nullptr;
  std::function<void(MenuAction)> panelPerform;
  std::function<void()> panelDismissed;
  int panelsMade = 0;
  std::vector<MenuAction> performed;
  std::unique_ptr<StatusMenu> menu;

  // Separate from the fixture's construction so that a test can first set up the tray or start
  // with the icon hidden.
  void make(bool visible = true) {
    menu = std::make_unique<StatusMenu>(
        model, approvals, tray,
        [this](PanelState&, std::function<void(MenuAction)> perform,
               std::function<void()> dismissed) {
          ++panelsMade;
          auto made = std::make_unique<FakePanel>();
          panel = made.get();
          panelPerform = std::move(perform);
          panelDismissed = std::move(dismissed);
          return made;
        },
        timers, [this] { return now; }, [this](MenuAction a) { performed.push_back(a); }, visible);
  }
  // Answers the oldest pending read. The callback is copied out and its entry erased before the
  // call, because the answer may start a new read, and that changes the same vector while the
  // callback is running.
  void answerActivity(std::vector<Store::ActivityRow> rows, std::exception_ptr error = nullptr) {
    ASSERT_FALSE(engine.activities.empty());
    auto done = engine.activities.front();
    engine.activities.erase(engine.activities.begin());
    done(std::move(rows), error);
  }
  static Store::ActivityRow row(std::int64_t id) {
    Store::ActivityRow r;
    r.id = id;
    r.tool = "parlorix_chats";
    r.outcome = "ok";
    return r;
  }
};

TEST_F(StatusMenuTest, SymbolFollowsTheIconAndIsSetOnlyWhenItChanges) {
  make();
  EXPECT_EQ(tray.symbols, (std::vector<std::string>{"bubble.left.and.bubble.right"}));
  menu->refresh();
  EXPECT_EQ(tray.symbols.size(), 1u);
  // A default snapshot has isRunning false, which is what brings up the exclamation mark.
  EngineSnapshot s;
  model.apply(s);
  menu->refresh();
  EXPECT_EQ(tray.symbols.back(), "bubble.left.and.exclamationmark.bubble.right");
  s.isRunning = true;
  s.paused = true;
  model.apply(s);
  menu->refresh();
  EXPECT_EQ(tray.symbols.back(), "pause.circle");
  // Three in all: the one set by make(), the not-running one and the paused one. The refresh
  // without a change added nothing.
  EXPECT_EQ(tray.symbols.size(), 3u);
}

TEST_F(StatusMenuTest, TheTimerAimsJustPastTheNextChangeAndIsReplacedOnEveryRefresh) {
  make();
  EXPECT_TRUE(timers.live().empty());
  EngineSnapshot s;
  s.isRunning = true;
  s.handles = {handle("h1", "A", at(100))};  // live for ten more seconds
  model.apply(s);
  menu->refresh();
  ASSERT_EQ(timers.live().size(), 1u);
  // The agent was last seen at 100 and stays live until 110, so 10 seconds remain. The extra 0.05
  // makes the timer fire after the change; firing exactly on it could still find the agent live.
  EXPECT_NEAR(timers.live()[0]->seconds, 10.05, 1e-9);
  menu->refresh();
  EXPECT_EQ(timers.live().size(), 1u);
  // Firing rebuilds: the agent is no longer live and no timer remains.
  now = at(110.05);
  // Copied before the call, because firing makes the menu drop this very timer.
  auto fire = timers.live()[0]->fire;
  fire();
  EXPECT_TRUE(timers.live().empty());
  EXPECT_EQ(menu->model().agents[0].activity, "Quiet for 10 s");
}

TEST_F(StatusMenuTest, ShowingReadsRecentActivityOnceAtATime) {
  make();
  menu->toggle();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(panelsMade, 1);
  EXPECT_EQ(engine.activities.size(), 1u);  // refresh and show ask once between them
  menu->loadRecent();
  // One read is still unanswered, so a second request is not sent.
  EXPECT_EQ(engine.activities.size(), 1u);
  answerActivity({row(1)});
  EXPECT_EQ(menu->model().recent.size(), 1u);
  // The refresh after new rows reads again; the same rows end it.
  ASSERT_EQ(engine.activities.size(), 1u);
  // The repeated rows must end the cycle without a refresh. Otherwise every answer would lead to
  // another read, and the panel would be laid out again each time.
  int framesBefore = static_cast<int>(panel->frames.size());
  answerActivity({row(1)});
  EXPECT_TRUE(engine.activities.empty());
  EXPECT_EQ(static_cast<int>(panel->frames.size()), framesBefore);
  // Hidden, nothing is read.
  menu->toggle();
  EXPECT_FALSE(panel->visible());
  menu->refresh();
  EXPECT_TRUE(engine.activities.empty());
  menu->toggle();
  // Hiding keeps the panel, so showing it again reuses the first one.
  EXPECT_EQ(panelsMade, 1);
}

TEST_F(StatusMenuTest, RecentRowsNameTheChatNotItsReference) {
  make();
  engine.chatNames = {{"c1", "Family"}};
  menu->toggle();
  auto named = row(1);
  named.chat = "c1";
  auto unknown = row(2);
  unknown.chat = "c9";  // gone from the store: its reference is all there is
  answerActivity({named, unknown});
  ASSERT_EQ(menu->model().recent.size(), 2u);
  EXPECT_NE(menu->model().recent[0].find("Family"), std::string::npos) << menu->model().recent[0];
  EXPECT_EQ(menu->model().recent[0].find("c1"), std::string::npos);
  EXPECT_NE(menu->model().recent[1].find("c9"), std::string::npos);
  // Names already known are not asked for again.
  engine.calls.clear();
  // Answers the read that the first answer's refresh started. The call log was cleared just
  // before, so the count covers this answer alone.
  answerActivity({named});
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "chat names"), 0);
}

TEST_F(StatusMenuTest, AFailedReadClearsRecentAndRefreshesOnlyWhenSomethingWasShown) {
  make();
  menu->toggle();
  answerActivity({}, std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_TRUE(engine.activities.empty());  // empty stayed empty: no refresh, no new read
  menu->refresh();
  // Two answers are needed: the new rows cause a refresh that reads again, and the same rows then
  // end the cycle. That leaves a row on show and no read pending before the next failure.
  answerActivity({row(1)});
  answerActivity({row(1)});
  menu->refresh();
  answerActivity({}, std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_TRUE(menu->model().recent.empty());
  EXPECT_EQ(engine.activities.size(), 1u);  // the refresh of a visible panel reads again
}

TEST_F(StatusMenuTest, ScheduledCountAndUpdateRefreshOnlyOnChange) {
  make();
  menu->loadScheduled();
  ASSERT_EQ(engine.scheduledReads.size(), 1u);
  EXPECT_FALSE(engine.scheduledFinished[0]);
  engine.scheduledReads[0](std::vector<ScheduledItem>(2));
  EXPECT_EQ(menu->model().scheduled, 2);
  menu->setUpdate("2.0");
  EXPECT_EQ(menu->model().update, "2.0");
  // Neither repeating the same version nor withdrawing it may set the tray symbol again.
  int symbols = static_cast<int>(tray.symbols.size());
  menu->setUpdate("2.0");
  menu->setUpdate(std::nullopt);
  EXPECT_FALSE(menu->model().update);
  EXPECT_EQ(static_cast<int>(tray.symbols.size()), symbols);
}

TEST_F(StatusMenuTest, PanelActionsHideThePanelExceptStopAndResume) {
  make();
  menu->toggle();
  panelPerform(MenuAction::of(MenuAction::Kind::stopAll));
  EXPECT_TRUE(panel->visible());
  panelPerform(MenuAction::of(MenuAction::Kind::resume));
  EXPECT_TRUE(panel->visible());
  panelPerform(MenuAction::agent("h3"));
  EXPECT_FALSE(panel->visible());
  // All three actions are passed on, in order, whether or not they hide the panel.
  EXPECT_EQ(performed, (std::vector<MenuAction>{MenuAction::of(MenuAction::Kind::stopAll),
                                                MenuAction::of(MenuAction::Kind::resume),
                                                MenuAction::agent("h3")}));
}

TEST_F(StatusMenuTest, DismissingHidesAndTheTrayPressThatCausedItDoesNotReopen) {
  make();
  menu->toggle();
  panelDismissed();  // the press on the icon took the focus away
  EXPECT_FALSE(panel->visible());
  now = at(100.1);
  // Only 0.1 s after the dismissal, this toggle counts as part of the same press and is ignored.
  // At 105, five seconds later, it is a new click and opens the panel.
  menu->toggle();  // that same press reaches the icon
  EXPECT_FALSE(panel->visible());
  now = at(105);
  menu->toggle();
  EXPECT_TRUE(panel->visible());
  panelDismissed();  // Escape
  now = at(110);
  menu->toggle();
  EXPECT_TRUE(panel->visible());
}

TEST_F(StatusMenuTest, TheFirstClickHangsThePanelBesideTheIcon) {
  // Centring 360 px under the icon's middle at 1892 would start at 1712 and end at 2072, past the
  // screen's edge. The panel is therefore moved left to end 8 px short of 1920, at x = 1552. Its
  // top is the icon's lower edge plus a gap of 6, so 34.
  tray.icon = Rect{1880, 0, 24, 28};
  make();
  EXPECT_FALSE(menu->panelMade());
  menu->toggle();
  ASSERT_TRUE(menu->panelMade());
  ASSERT_FALSE(panel->frames.empty());
  EXPECT_EQ(panel->frames.back(), (Rect{1920 - 8 - 360, 34, 360, 300}));
  // A visible panel follows its content's height on every refresh.
  panel->wanted = 420;
  menu->refresh();
  EXPECT_EQ(panel->frames.back().height, 420);
  // And when the content changes later on its own (after a click it let
  // finish).
  panel->wanted = 380;
  ASSERT_TRUE(panel->contentChanged);
  // No menu refresh happens here, so the panel's own signal has to be enough to fit the frame
  // again.
  panel->contentChanged();
  EXPECT_EQ(panel->frames.back().height, 380);
}

TEST_F(StatusMenuTest, AnOpenPanelUnderThePointerKeepsItsFrameUntilThePointerLeaves) {
  make();
  menu->toggle();
  ASSERT_EQ(panel->frames.size(), 1u);
  // From here the panel wants a new height while the pointer rests on it. Neither the refresh nor
  // the answered read may move it, since a button could slide away under a click.
  panel->pointerOver = true;
  panel->wanted = 420;
  EngineSnapshot s;
  s.isRunning = true;
  s.handles = {handle("h1", "A", at(100))};
  model.apply(s);
  menu->refresh();
  answerActivity({row(1)});
  EXPECT_EQ(panel->frames.size(), 1u) << "resized under the pointer";
  // The panel tells the menu when the pointer has gone.
  panel->pointerOver = false;
  panel->contentChanged();
  ASSERT_EQ(panel->frames.size(), 2u);
  EXPECT_EQ(panel->frames.back().height, 420);
  // Shown again, it is fitted at once, whatever the pointer does.
  menu->hidePanel();
  // The pointer only holds back a panel that is already open. One being shown has no frame the
  // user is aiming at, so it takes its new height at once.
  panel->pointerOver = true;
  panel->wanted = 380;
  menu->toggle();
  EXPECT_EQ(panel->frames.back().height, 380);
}

TEST_F(StatusMenuTest, HiddenFromTheStartWhenThePresenceIsTheTaskbar) {
  make(false);
  EXPECT_FALSE(tray.isVisible());
}

TEST(PanelPlacement, CentredUnderTheIconAndKeptInside) {
  Rect screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    std::optional<Rect> icon;
    double wanted;
    Rect frame;
  };
  // The left edge is the icon's centre less 180, kept 8 px from either side: 900 + 12 - 180 = 732
  // in the middle, while the far left would give -170 and becomes 8. An icon at the bottom has no
  // room beneath it, so the panel goes above, at 1050 - 6 - 300 = 744. Without icon geometry it
  // sits in the top right corner.
  const Case cases[] = {
      {"middle", Rect{900, 0, 24, 24}, 300, {732, 30, 360, 300}},
      {"far right", Rect{1900, 0, 20, 24}, 300, {1920 - 8 - 360, 30, 360, 300}},
      {"far left", Rect{0, 0, 20, 24}, 300, {8, 30, 360, 300}},
      {"bottom panel", Rect{1800, 1050, 24, 30}, 300, {1552, 1050 - 6 - 300, 360, 300}},
      {"no geometry", std::nullopt, 300, {1920 - 368, 6, 360, 300}},
      {"taller than the screen", Rect{900, 0, 24, 24}, 5000, {732, 30, 360, 1068}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatusMenu::placement(screen, c.icon, c.wanted), c.frame) << c.name;
  // With no screen known either, a width of 1440 is assumed, which puts the left edge at 1072.
  EXPECT_EQ(StatusMenu::placement(std::nullopt, std::nullopt, 100),
            (Rect{1440 - 368, 6, 360, 100}));
}

}  // namespace
}  // namespace parlorix
