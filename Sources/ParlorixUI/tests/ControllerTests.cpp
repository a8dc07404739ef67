// The application controller: what each engine change reloads, the first
// link, the taskbar policy, the actions, the menus and quitting.
#include <gtest/gtest.h>

#include <algorithm>

#include "Fakes.hpp"
#include "ParlorixRecords/WireError.hpp"
#include "ParlorixUI/model/AppController.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Puts an installed AppController over fakes. Tests push engine snapshots, menu actions or hooks
// in and read what the fakes recorded. The controller is the last member, so it is destroyed
// first, while the fakes it was given still exist.
struct ControllerTest : ::testing::Test {
  std::vector<std::string> log;
  FakeEngine engine;
  FakeMain main;
  FakeApprovals approvals;
  FakeAlerts alerts;
  FakeApplication application;
  MemoryDefaults defaults;
  FakeWindows windows;
  FakeScheduled scheduled;
  FakeNotifier notifier;
  FakeUpdates updates;
  FakeTray tray;
  FakeTimers timers;
  std::unique_ptr<AppController> controller;

  void SetUp() override {
    // Approvals and scheduled write to one shared log, so a test can check the order of calls
    // between the two.
    approvals.log = &log;
    scheduled.log = &log;
    AppController::Ports ports{engine,      approvals, alerts,     application, defaults,
                               main.port(), &windows,  &scheduled, &notifier,   &updates};
    controller = std::make_unique<AppController>(ports);
    controller->install(
        fakeStatusMenu(approvals, tray, timers, Presences::current(defaults) != Presence::dock));
  }
  // Draining main runs what the observer queued there, so checks right after publish see its
  // effects.
  void publish(const EngineSnapshot& s) {
    engine.observer(s);
    main.drain();
  }
  // Compares whole lines: "main" does not count "main page 0" or "main linking".
  int count(const std::string& line) const {
    return static_cast<int>(std::count(windows.log.begin(), windows.log.end(), line));
  }
};

TEST_F(ControllerTest, InstallWiresInOrder) {
  EXPECT_EQ(application.appearances, (std::vector<AppearanceChoice>{AppearanceChoice::system}));
  ASSERT_EQ(application.menus.size(), 5u);
  EXPECT_EQ(engine.observerSets, 1);
  EXPECT_EQ(scheduled.plans, 1);
  EXPECT_EQ(updates.launches, 1);
  // Tests that install has set a cancel handler; it does not call it.
  EXPECT_TRUE(notifier.cancel);
  EXPECT_EQ(application.policies.back(), ActivationPolicy::regular);
  // The status menu's scheduled count, then the notices read everything.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"scheduled waiting", "scheduled all"}));
}

TEST_F(ControllerTest, FirstSnapshotReloadsEverythingLaterOnesOnlyWhatChanged) {
  windows.open(WindowKind::main);
  windows.open(WindowKind::settings);
  windows.made[WindowKind::messages] = true;  // exists but hidden
  EngineSnapshot s;
  s.isRunning = true;
  s.accounts = {account("+1", "connected")};
  // Install has already made these two reads, so they are cleared to leave just those the snapshot
  // causes.
  engine.calls.clear();
  publish(s);
  EXPECT_EQ(count("reload main"), 1);
  EXPECT_EQ(count("reload settings"), 1);
  EXPECT_EQ(count("reload messages"), 0);
  // One plan comes from install and one from this first snapshot.
  EXPECT_EQ(scheduled.plans, 2);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"scheduled waiting", "scheduled all"}));

  // Only `waiting` and `working`: the status refreshes, nothing else.
  s.waiting = 1;
  s.working = 2;
  engine.calls.clear();
  publish(s);
  EXPECT_EQ(count("reload main"), 1);
  EXPECT_EQ(scheduled.plans, 2);
  EXPECT_TRUE(engine.calls.empty());
  // The waiting icon wins although two calls are working as well.
  EXPECT_EQ(controller->statusMenu()->model().icon, MenuModel::Icon::waiting);

  // Handles alone reload windows but do not re-plan.
  s.handles = {handle("h1", "A", at(0))};
  publish(s);
  EXPECT_EQ(count("reload main"), 2);
  EXPECT_EQ(scheduled.plans, 2);
  // Pausing re-plans without reloading windows.
  s.paused = true;
  publish(s);
  EXPECT_EQ(count("reload main"), 2);
  EXPECT_EQ(scheduled.plans, 3);
}

TEST_F(ControllerTest, TheFirstRunningSnapshotWithoutAccountsOpensTheMainWindowOnce) {
  // An engine that is not running has no accounts to show either, but that must not open the
  // window.
  EngineSnapshot stopped;
  publish(stopped);
  EXPECT_EQ(count("main"), 0);
  EngineSnapshot s;
  s.isRunning = true;
  publish(s);
  EXPECT_EQ(count("main"), 1);
  // A changed revision makes this snapshot differ from the last one, still without a second
  // opening.
  s.revision = 1;
  publish(s);
  // A restart of the engine does not offer it again.
  s.isRunning = false;
  publish(s);
  s.isRunning = true;
  publish(s);
  EXPECT_EQ(count("main"), 1);
}

TEST_F(ControllerTest, AnAppearanceChoiceIsStoredThenApplied) {
  controller->setAppearance(AppearanceChoice::dark);
  // The choice is stored as its raw string, and system is written out too instead of clearing the
  // key.
  EXPECT_EQ(defaults.strings["ParlorixAppearance"], "dark");
  EXPECT_EQ(application.appearances.back(), AppearanceChoice::dark);
  controller->setAppearance(AppearanceChoice::system);
  EXPECT_EQ(defaults.strings["ParlorixAppearance"], "system");
  EXPECT_EQ(application.appearances.back(), AppearanceChoice::system);
  defaults.strings["ParlorixAppearance"] = "Dark";  // not a raw value
  // The stored string is read afresh here. Raw values match by case, so "Dark" is no choice and
  // system applies.
  controller->applyAppearance();
  EXPECT_EQ(application.appearances.back(), AppearanceChoice::system);
}

TEST_F(ControllerTest, TheTaskbarPolicyFollowsPresenceAndVisibleWindows) {
  // With no window visible, the menu bar presence gives the accessory policy; a visible window
  // turns it to regular until it is hidden again.
  controller->presence().set(Presence::menuBar);
  EXPECT_EQ(application.policies.back(), ActivationPolicy::accessory);
  EXPECT_TRUE(tray.isVisible());
  windows.open(WindowKind::settings);
  // The change is announced by hand, and the policy then follows from which windows are visible at
  // that moment.
  application.windowsChanged();
  EXPECT_EQ(application.policies.back(), ActivationPolicy::regular);
  windows.shown[WindowKind::settings] = false;
  application.windowsChanged();
  EXPECT_EQ(application.policies.back(), ActivationPolicy::accessory);
  controller->presence().set(Presence::dock);
  EXPECT_FALSE(tray.isVisible());
  // In the dock presence the policy is regular even with no visible window, since the tray icon is
  // gone.
  EXPECT_EQ(application.policies.back(), ActivationPolicy::regular);
  controller->presence().set(Presence::both);
  EXPECT_TRUE(tray.isVisible());
}

TEST_F(ControllerTest, WithoutTheTrayIconTheMainWindowIsTheWayIn) {
  // A start in the taskbar-only presence opens the main window.
  defaults.strings[std::string(Presences::defaultsKey)] = "dock";
  // The second controller shares the fixture's other fakes but has its own windows, so fresh.log
  // holds none of the first controller's effects.
  FakeWindows fresh;
  AppController::Ports ports{engine,      approvals, alerts,     application, defaults,
                             main.port(), &fresh,    &scheduled, &notifier,   &updates};
  AppController started(ports);
  // The false matches the stored "dock": the status menu starts without its tray icon.
  started.install(fakeStatusMenu(approvals, tray, timers, false));
  EXPECT_EQ(fresh.log, (std::vector<std::string>{"main"}));
  EXPECT_FALSE(tray.isVisible());
  // Closing every window leaves the main one on the taskbar.
  fresh.shown[WindowKind::main] = false;
  application.windowsChanged();
  EXPECT_EQ(fresh.log.back(), "main on taskbar");
  EXPECT_TRUE(fresh.visible(WindowKind::main));
  // With the tray icon there, closing leaves nothing behind.
  started.presence().set(Presence::both);
  fresh.shown[WindowKind::main] = false;
  // The log is emptied after the window is hidden and before the event, so a single line in it
  // would mean the controller brought a window back.
  fresh.log.clear();
  application.windowsChanged();
  EXPECT_TRUE(fresh.log.empty());
}

TEST_F(ControllerTest, AgentActionsSelectOnlyWhenNeeded) {
  // An empty agent id opens the page and selects nobody.
  controller->perform(MenuAction::agent(""));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"main page 0"}));
  controller->perform(MenuAction::agent("h2"));
  controller->perform(MenuAction::agent("h2"));
  // The second request for h2 finds it already selected: the page is opened three times in all,
  // but the selection is made once.
  EXPECT_EQ(count("select h2"), 1);
  EXPECT_EQ(count("main page 0"), 3);

  EngineSnapshot s;
  s.handles = {handle("h2", "B", at(0))};
  publish(s);
  // An agent must be among the published handles to be closed, so h2 is closed and h9 is ignored.
  controller->perform(MenuAction::closeAgent("h2"));
  controller->perform(MenuAction::closeAgent("h9"));
  EXPECT_EQ(count("close h2"), 1);
  // rfind with position 0 is a test for the prefix, so a close for any other id would be counted
  // too.
  EXPECT_EQ(std::count_if(windows.log.begin(), windows.log.end(),
                          [](const std::string& l) { return l.rfind("close", 0) == 0; }),
            1);
}

TEST_F(ControllerTest, ActionTable) {
  struct Case {
    MenuAction action;
    std::string effect;
  };
  // Each action must leave exactly one line in the windows' log. Handing over from the menu names
  // no chats but both published accounts, hence "hand over 0 +1 +2".
  const Case cases[] = {
      {MenuAction::of(MenuAction::Kind::open), "main"},
      {MenuAction::of(MenuAction::Kind::link), "main linking"},
      {MenuAction::of(MenuAction::Kind::scheduled), "main page 2"},
      {MenuAction::of(MenuAction::Kind::settings), "settings"},
      {MenuAction::of(MenuAction::Kind::integrations), "settings page 1"},
      {MenuAction::of(MenuAction::Kind::handOver), "hand over 0 +1 +2"},
  };
  EngineSnapshot s;
  s.accounts = {account("+1", "connected"), account("+2", "connected")};
  publish(s);
  for (const auto& c : cases) {
    windows.log.clear();
    controller->perform(c.action);
    EXPECT_EQ(windows.log, (std::vector<std::string>{c.effect}));
  }
  // These actions show in the engine, approvals, updates and application fakes, not in the
  // windows' log. Quit asks nothing here because no agent works and no question waits.
  controller->perform(MenuAction::of(MenuAction::Kind::stopAll));
  controller->perform(MenuAction::of(MenuAction::Kind::resume));
  controller->perform(MenuAction::of(MenuAction::Kind::showPrompt));
  controller->perform(MenuAction::of(MenuAction::Kind::update));
  controller->perform(MenuAction::of(MenuAction::Kind::quit));
  EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "pause"), engine.calls.end());
  EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "resume"), engine.calls.end());
  EXPECT_EQ(approvals.shown, 1);
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(application.terminations, 1);
}

// The dialog's text is built from two independent parts, agents at work and waiting questions, and
// with neither the application quits at once. In the "both" case the agents' sentence comes first
// and two questions take the plural wording.
TEST_F(ControllerTest, QuitAsksWhileAgentsWorkOrAQuestionWaits) {
  struct Case {
    const char* what;
    bool agentJustNow;
    std::int64_t callsUnderWay;
    int questions;
    const char* detail;  // empty: quits without asking
  };
  const Case cases[] = {
      {"nothing at work", false, 0, 0, ""},
      {"an agent used just now", true, 0, 0,
       "Agents are at work; quitting cuts them off until Parlorix runs again."},
      {"a call under way", false, 1, 0,
       "Agents are at work; quitting cuts them off until Parlorix runs again."},
      {"one question", false, 0, 1, "A question waits for your answer; quitting declines it."},
      {"both", true, 0, 2,
       "Agents are at work; quitting cuts them off until Parlorix runs again. 2 questions wait "
       "for your answer; quitting declines them."},
  };
  for (const auto& c : cases) {
    EngineSnapshot s;
    s.isRunning = true;
    // A handle last used 600 seconds ago no longer counts as at work, while one used at the
    // present moment does.
    s.handles = {handle("h1", "Claude", c.agentJustNow ? at(0) : at(-600))};
    s.working = c.callsUnderWay;
    approvals.requests.clear();
    for (int i = 0; i < c.questions; ++i)
      approvals.requests.push_back(request("h1", "Claude", "Bo"));
    publish(s);
    // Both answers are tried on the same state: Cancel must leave terminations at 0 and Quit must
    // bring it to 1.
    for (bool yes : {false, true}) {
      alerts.asked.clear();
      alerts.answer = yes;
      application.terminations = 0;
      controller->perform(MenuAction::of(MenuAction::Kind::quit));
      if (std::string(c.detail).empty()) {
        EXPECT_TRUE(alerts.asked.empty()) << c.what;
        EXPECT_EQ(application.terminations, 1) << c.what;
        // Nothing was asked, so there is no dialog to compare and the prepared answer plays no
        // part.
        continue;
      }
      ASSERT_EQ(alerts.asked.size(), 1u) << c.what;
      EXPECT_EQ(alerts.asked[0], (Confirmation{"Quit Parlorix?", c.detail, "Quit", true, "Cancel"}))
          << c.what;
      EXPECT_EQ(application.terminations, yes ? 1 : 0) << c.what;
    }
  }
}

TEST_F(ControllerTest, MainWindowRequests) {
  EngineSnapshot s;
  s.accounts = {account("+1", "connected")};
  publish(s);
  windows.log.clear();
  // The request names a chat but no account list; the line "hand over 1 +1" shows one chat and the
  // account from the snapshot.
  controller->mainAct({MainAct::Kind::handOver, {ChatKey(Account("+1"), "a@s.whatsapp.net")}, {}});
  controller->mainAct({MainAct::Kind::messages, {}, std::nullopt});
  // With a chat given, the messages window is opened first and the chat after it, which gives two
  // lines in the log.
  controller->mainAct({MainAct::Kind::messages, {}, ChatKey(Account("+1"), "b@s.whatsapp.net")});
  controller->mainAct({MainAct::Kind::settings, {}, {}});
  controller->mainAct({MainAct::Kind::integrations, {}, {}});
  EXPECT_EQ(windows.log, (std::vector<std::string>{"hand over 1 +1", "messages", "messages",
                                                   "open chat b@s.whatsapp.net", "settings",
                                                   "settings page 1"}));
  controller->mainAct({MainAct::Kind::showPrompt, {}, {}});
  controller->mainAct({MainAct::Kind::stopAll, {}, {}});
  EXPECT_EQ(approvals.shown, 1);
  EXPECT_EQ(engine.calls.back(), "pause");
}

TEST_F(ControllerTest, AFailedStartWarnsOncePerAttempt) {
  // Both attempts are started before either is answered, so each has its own callback. The first
  // ends with an error and the second with null, which means success: one warning in all.
  controller->perform(MenuAction::of(MenuAction::Kind::start));
  controller->perform(MenuAction::of(MenuAction::Kind::start));
  ASSERT_EQ(engine.starts.size(), 2u);
  engine.starts[0](std::make_exception_ptr(WireError("failed", "The service would not open.")));
  engine.starts[1](nullptr);
  ASSERT_EQ(alerts.warnings.size(), 1u);
  EXPECT_EQ(alerts.warnings[0].first, "Parlorix could not start WhatsApp");
  // The warning shows the error's message, not its code "failed".
  EXPECT_EQ(alerts.warnings[0].second, "The service would not open.");
}

TEST_F(ControllerTest, QuitDeclinesCardsStopsTheKeeperThenTheEngine) {
  approvals.requests = {request("h1", "A", "Ana")};
  bool finished = false;
  controller->applicationShouldTerminate([&] { finished = true; });
  // The engine keeps its own list of calls, so its latest one is copied behind the lines already
  // in the shared log.
  log.push_back(engine.calls.back());
  EXPECT_EQ(log, (std::vector<std::string>{"withdraw all", "keeper.stop", "engine.stop"}));
  EXPECT_FALSE(finished);
  // Termination is finished by the engine's own stop callback; until it runs, the application must
  // wait.
  engine.stops[0]();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(approvals.requests.empty());
}

TEST_F(ControllerTest, UpdateBlockerAndOffer) {
  EXPECT_FALSE(updates.blocker());
  // No change is announced here: the blocker looks at the waiting requests whenever it is called.
  approvals.requests = {request("h1", "A", "Ana")};
  EXPECT_EQ(updates.blocker(), std::string(AppController::updateBlockedReason));
  windows.open(WindowKind::settings);
  updates.version = "3.1";
  // One change must reach both the status menu's model and the open settings window.
  updates.onChange();
  EXPECT_EQ(controller->statusMenu()->model().update, "3.1");
  EXPECT_EQ(count("settings updates"), 1);
}

TEST_F(ControllerTest, NoticesAndCancellingFromANotice) {
  ASSERT_EQ(engine.scheduledReads.size(), 2u);
  // Install makes two reads, the status menu's count first and the notices' second, so index 1 is
  // the one that feeds the notices.
  engine.scheduledReads[1](std::vector<ScheduledItem>(1));
  EXPECT_EQ(scheduled.notices.size(), 1u);
  notifier.cancel("s1");
  notifier.cancel("s2");
  // A cancel that worked posts nothing; the refused one, for s2, posts the single notice checked
  // below.
  engine.cancels[0](true);
  engine.cancels[1](false);
  EXPECT_EQ(
      notifier.posted,
      (std::vector<std::string>{"Not cancelled | It had already started to go, or was finished."}));
  notifier.open(std::string("s3"));
  // The item is selected before its page is opened.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"select scheduled s3", "main page 2"}));
}

TEST_F(ControllerTest, AFailedOutboxReadGivesTheNoticesNothing) {
  // The read was already under way since install. With the flag set before the answer comes, even
  // an answer holding an item must not reach the notices.
  engine.readFails = true;
  engine.scheduledReads[1](std::vector<ScheduledItem>(1));
  EXPECT_TRUE(scheduled.notices.empty());
}

TEST_F(ControllerTest, TaskbarMenuOffersResumeOnlyWhenPausedAndCutsLongTitles) {
  // Separators are written as a dash, so one comparison checks both the titles and the grouping.
  auto titles = [](const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
      out.push_back(i.kind == MenuItem::Kind::separator ? "—" : i.title);
    return out;
  };
  EXPECT_EQ(titles(controller->dockMenu()),
            (std::vector<std::string>{"Stop All Agents", "—", "Open Parlorix", "Messages",
                                      "Scheduled Sends", "Generate New Agent ID…", "Settings…"}));
  EngineSnapshot paused;
  paused.paused = true;
  publish(paused);
  EXPECT_EQ(controller->dockMenu()[0].title, "Resume Agents");

  // "React in " and a chat name: 51 characters in all, then exactly 50.
  approvals.requests = {request("h1", "A", std::string(41, 'x'))};
  approvals.requests[0].kind = ApprovalRequest::ActionKind{Action::react};
  // Pins the length the cut depends on: 9 for "React in ", 41 for the name and 1 for the question
  // mark. The title is plain ASCII, so bytes and characters agree.
  ASSERT_EQ(approvals.requests[0].title().size(), 51u);
  auto items = controller->dockMenu();
  // The cut keeps 49 characters, 9 + 40, and the ellipsis makes 50. With a name of 40 the title is
  // exactly 50 and stays whole.
  EXPECT_EQ(items[1].title, "Show “React in " + std::string(40, 'x') + "…”");
  approvals.requests[0].chats = {std::string(40, 'x')};
  // The menu is built anew at each call, so the changed request shows without a snapshot.
  EXPECT_EQ(controller->dockMenu()[1].title, "Show “React in " + std::string(40, 'x') + "?”");
  controller->dockMenu()[1].run();
  EXPECT_EQ(approvals.shown, 1);
  for (const auto& item : controller->dockMenu())
    EXPECT_TRUE(item.key.empty());
}

TEST_F(ControllerTest, MainMenuKeysAndViewPages) {
  auto menus = controller->mainMenu();
  ASSERT_EQ(menus.size(), 5u);
  EXPECT_EQ(menus[0].title, "Parlorix");
  EXPECT_EQ(menus[4].title, "Window");
  // The returned reference points into menus, which must stay unchanged while it is used. A
  // missing title throws, which fails the test instead of running some other item.
  auto find = [&](const std::string& title) -> const MenuItem& {
    for (const auto& m : menus)
      for (const auto& i : m.items)
        if (i.title == title) return i;
    throw std::runtime_error("no item " + title);
  };
  EXPECT_EQ(find("Settings…").key, ",");
  EXPECT_EQ(find("Stop All Agents").key, ".");
  EXPECT_EQ(find("Redo").key, "Z");
  EXPECT_EQ(find("Quit Parlorix").standard, "quit");
  // The key is one more than the page number: Scheduled Sends opens page 2.
  EXPECT_EQ(find("Scheduled Sends").key, "3");
  find("Activity").run();
  find("Link a Phone…").run();
  EXPECT_EQ(windows.log, (std::vector<std::string>{"main page 3", "main linking"}));
}

// The tray icon's menu is given to the tray once, and each entry does what
// the same words do elsewhere in the application.
TEST_F(ControllerTest, TrayMenuOpensSettingsChecksAboutAndQuits) {
  const auto& items = tray.menu;
  std::vector<std::string> titles;
  for (const auto& item : items)
    titles.push_back(item.kind == MenuItem::Kind::separator ? "—" : item.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Open Parlorix", "—", "Settings…", "Check for Updates…",
                                      "About Parlorix", "—", "Quit Parlorix"}));
  for (const auto& item : items) {
    EXPECT_TRUE(item.key.empty()) << item.title;
    // Action entries must carry a closure; separators need none, and About is a standard entry
    // known by its name.
    if (item.kind == MenuItem::Kind::action) {
      EXPECT_TRUE(item.run) << item.title;
    }
  }
  EXPECT_EQ(items[4].kind, MenuItem::Kind::standard);
  EXPECT_EQ(items[4].standard, "about");

  // The indexes count separators too, as in the title list above: 0 opens, 2 is settings, 3 checks
  // for updates and 6 quits.
  items[0].run();
  items[2].run();
  EXPECT_EQ(windows.log, (std::vector<std::string>{"main", "settings"}));
  EXPECT_EQ(updates.checks, 0);
  items[3].run();
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(application.terminations, 0);
  items[6].run();
  EXPECT_EQ(application.terminations, 1);

  // Closures that outlive the controller do nothing.
  auto kept = controller->trayMenu();
  // The menu was fetched while the controller lived; its closures must notice that it is gone and
  // leave the counts as they were.
  controller.reset();
  windows.log.clear();
  for (const auto& item : kept)
    if (item.run) item.run();
  EXPECT_TRUE(windows.log.empty());
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(application.terminations, 1);
}

TEST_F(ControllerTest, ClosuresDoNothingOnceTheControllerIsGone) {
  auto menus = controller->mainMenu();
  auto dock = controller->dockMenu();
  // The blocker is copied along with both menus before the reset, so that all of them are called
  // after the controller's end.
  auto blocker = updates.blocker;
  controller.reset();
  menus[1].items[0].run();
  dock[0].run();
  // The notifier and approvals fakes outlive the controller and still hold the hooks it installed,
  // so those must be harmless as well.
  notifier.cancel("s1");
  approvals.onChange();
  // Without a controller the blocker gives no reason, so it does not hold an update back.
  EXPECT_FALSE(blocker());
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
}  // namespace parlorix
