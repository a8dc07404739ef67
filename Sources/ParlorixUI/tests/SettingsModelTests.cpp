// The Settings window's model over a fake engine that holds every answer:
// the first page, showing, reading, the order of writes and what a failed
// write leaves, and the confirmations of unlinking and deleting.
#include <gtest/gtest.h>

#include "SettingsFakes.hpp"

namespace parlorix::testing {
namespace {

// Drives SettingsModel and checks three moments: what the state shows right after a call, what the
// fake engine was asked, and what remains once its answers are released. Nothing the engine
// answers reaches the state before step or settle, so tests set stored values and faults before
// releasing. Reloads ask for the defaults, for each account's chats and people, then for the limit
// and the media settings. Writes show their value first, then end in a reload that brings the
// state back to what the engine holds.
TEST(SettingsWindowOpening, FirstPageFollowsWhetherAnAccountIsKnown) {
  struct Case {
    bool snapshot;
    std::vector<std::string> accounts;
    SettingsPage page;
  };
  // Built by hand because SettingsWorld applies no snapshot for an empty account list, so it
  // cannot make the middle case: a snapshot that exists but names no account.
  for (const auto& c : std::vector<Case>{{false, {}, SettingsPage::phones},
                                         {true, {}, SettingsPage::phones},
                                         {true, {"+1"}, SettingsPage::integrations}}) {
    FakeEngine snapshots;
    FakeMain main;
    EngineModel engineModel{snapshots, main.port()};
    if (c.snapshot) {
      EngineSnapshot s;
      for (const auto& id : c.accounts)
        s.accounts.push_back(account(id, "connected"));
      engineModel.apply(s);
    }
    FakeSettingsEngine engine;
    FakeFrame frame;
    FakeAlerts alerts;
    MemoryDefaults defaults;
    // No updater and an empty callback: the model must be constructible without either.
    SettingsModel model({engineModel, engine, frame, alerts, defaults, nullptr, {}});
    EXPECT_EQ(model.state().page(), c.page) << c.accounts.size();
    EXPECT_EQ(model.title(), SettingsPages::title(c.page));
    // Made, not shown: nothing is read yet.
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(frame.forward, 0);
  }
}

TEST(SettingsWindowOpening, PagesHaveTitlesIconsAndRawValues) {
  EXPECT_EQ(SettingsPages::title(SettingsPage::integrations), "Integrations");
  EXPECT_EQ(SettingsPages::title(SettingsPage::advanced), "Advanced");
  EXPECT_EQ(SettingsPages::icon(SettingsPage::transcription), "waveform");
  // Each raw value must lead back to its own page, which also means no two pages may share one.
  for (SettingsPage page : SettingsPages::allCases)
    EXPECT_EQ(SettingsPages::fromRawValue(SettingsPages::rawValue(page)), page);
  // "Privacy" is the page's title, not its raw value, so it must not be accepted.
  EXPECT_FALSE(SettingsPages::fromRawValue("Privacy"));
  EXPECT_EQ(SettingsPages::allCases.front(), SettingsPage::appearance);
}

TEST(SettingsWindowShowing, SmallWindowsGrowAndOthersKeepTheirSize) {
  struct Case {
    WindowSize before;
    WindowSize after;
  };
  // The limit is 640 by 480, and a window at exactly that size stays. One side below it is enough
  // to replace both: 700x470 fails on height, and 600x900 fails on width and so becomes 760x640,
  // losing height as well.
  for (const auto& c : std::vector<Case>{{{700, 470}, {760, 640}},
                                         {{700, 500}, {700, 500}},
                                         {{600, 900}, {760, 640}},
                                         {{640, 480}, {640, 480}}}) {
    SettingsWorld world;
    world.frame.size = c.before;
    world.model->show(std::nullopt);
    EXPECT_EQ(world.frame.size, c.after) << c.before.width << "x" << c.before.height;
    EXPECT_EQ(world.frame.minimum, (WindowSize{640, 480}));
    EXPECT_EQ(world.frame.centred, 1);
    EXPECT_EQ(world.frame.forward, 1);
  }
}

TEST(SettingsWindowShowing, KeepsThePageUnlessOneIsGivenAndCentresOnlyWhenHidden) {
  SettingsWorld world;
  world.model->choose(SettingsPage::privacy);
  world.model->show(std::nullopt);
  EXPECT_EQ(world.state().page(), SettingsPage::privacy);
  EXPECT_EQ(world.model->title(), "Privacy");
  world.model->show(SettingsPage::integrations);
  EXPECT_EQ(world.state().page(), SettingsPage::integrations);
  EXPECT_EQ(world.model->title(), "Integrations");
  // Already visible: brought forward, not moved.
  EXPECT_EQ(world.frame.centred, 1);
  EXPECT_EQ(world.frame.forward, 2);
}

TEST(SettingsWindowShowing, RereadsTheSettingsFileAndTheUpdater) {
  SettingsWorld world;
  // Nothing is stored yet, so these are the values used for absent keys: notices on, presence
  // both.
  EXPECT_TRUE(world.state().scheduledNotices());
  EXPECT_EQ(world.state().presence(), Presence::both);
  // Changed after the model was built and without telling it, so only a fresh reading in show can
  // bring the values into the state.
  world.defaults.setString("ParlorixPresence", "dock");
  world.defaults.setString("ParlorixAppearance", "dark");
  world.defaults.setBoolean("ParlorixScheduledNotices", false);
  world.updates.automatic = false;
  world.updates.offer = "1.2.0";
  world.model->show(std::nullopt);
  EXPECT_EQ(world.state().presence(), Presence::dock);
  EXPECT_EQ(world.state().appearance(), AppearanceChoice::dark);
  EXPECT_FALSE(world.state().scheduledNotices());
  EXPECT_FALSE(world.state().automaticUpdates());
  EXPECT_EQ(world.state().updateVersion(), "1.2.0");
}

TEST(SettingsWindowReading, ReadsTheFiveEngineValuesKeepingOnlyOwnRules) {
  SettingsWorld world({"+1", "+2"});
  world.engine.defaults.chatReach = Reach::listed;
  // Beta has no rule of its own and must not appear in the list; Quinn below is the same case for
  // people.
  world.engine.chats["+1"] = {ruledChat("a", "Alpha", Reach::readable),
                              ruledChat("b", "Beta", std::nullopt)};
  world.engine.chats["+2"] = {ruledChat("c", "Gamma", Reach::hidden, "+2")};
  world.engine.people["+2"] = {person("p", "Pat", PersonReach::hidden, "+44", "+2"),
                               person("q", "Quinn", std::nullopt, std::nullopt, "+2")};
  world.engine.limit = IdleLimit::never;
  world.engine.media.language = "de-DE";
  world.state().setLinking(true);
  world.model->reload();
  world.engine.settle();
  const auto& s = world.state();
  EXPECT_EQ(s.defaults().chatReach, Reach::listed);
  ASSERT_EQ(s.chatRules().size(), 2u);
  EXPECT_EQ(s.chatRules()[0].name, "Alpha");
  EXPECT_EQ(s.chatRules()[1].name, "Gamma");
  ASSERT_EQ(s.personRules().size(), 1u);
  EXPECT_EQ(s.personRules()[0].name, "Pat");
  EXPECT_EQ(s.idleLimit(), IdleLimit::never);
  EXPECT_EQ(s.mediaText().language, "de-DE");
  // A reload touches only what the engine keeps.
  EXPECT_TRUE(s.linking());
  // The order is checked exactly. Two accounts give seven calls: the defaults, two for each
  // account, the limit and the media settings.
  EXPECT_EQ(
      world.engine.calls,
      (std::vector<std::string>{"privacyDefaults", "personChats +1", "personContacts +1",
                                "personChats +2", "personContacts +2", "idleLimit", "mediaText"}));
}

TEST(SettingsWindowReading, FailedReadsLoseOnlyTheirOwnPart) {
  SettingsWorld world({"+1", "+2"});
  // A failed read hands over a default record along with its exception. This value, set by hand,
  // shows that the model keeps what it had and does not take that record.
  world.state().setDefaults([] {
    PrivacyDefaults d;
    d.hideArchived = true;
    return d;
  }());
  world.engine.failDefaultsRead = true;
  // Only the first account's chats fail, so Gamma from "+2" must still be listed. One failure must
  // not end the reload either, as the limit is read after it.
  world.engine.failChatsOf = {"+1"};
  world.engine.chats["+1"] = {ruledChat("a", "Alpha", Reach::readable)};
  world.engine.chats["+2"] = {ruledChat("c", "Gamma", Reach::hidden, "+2")};
  world.engine.limit = IdleLimit::week;
  world.model->reload();
  world.engine.settle();
  EXPECT_TRUE(world.state().defaults().hideArchived);
  ASSERT_EQ(world.state().chatRules().size(), 1u);
  EXPECT_EQ(world.state().chatRules()[0].name, "Gamma");
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::week);
  // Failed reads are silent; warnings are for changes the person made.
  EXPECT_TRUE(world.alerts.warnings.empty());
}

TEST(SettingsWindowReading, NoAccountsEmptiesTheListsAndStillReadsTheRest) {
  // The empty list is spelled out because the constructor's default links "+1".
  SettingsWorld world(std::vector<std::string>{});
  // Left over from an account that is no longer known: with no account to ask about, the reload
  // itself must clear it.
  world.state().setChatRules({ruledChat("a", "Alpha", Reach::readable)});
  world.engine.limit = IdleLimit::hour;
  world.model->reload();
  world.engine.settle();
  EXPECT_TRUE(world.state().chatRules().empty());
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::hour);
  EXPECT_EQ(world.engine.count("privacyDefaults"), 1u);
}

TEST(SettingsWindowReading, ListenersHearOnlyRealChanges) {
  SettingsWorld world;
  int heard = 0;
  // Added after the model is built, so the count starts with the first reload. That one reads
  // values equal to those shown and must not notify.
  world.state().listeners.push_back([&] { ++heard; });
  world.model->reload();
  world.engine.settle();
  EXPECT_EQ(heard, 0);
  // One value differs, from a day to a month, so the whole reload notifies once.
  world.engine.limit = IdleLimit::month;
  world.model->reload();
  world.engine.settle();
  EXPECT_EQ(heard, 1);
  // Linking is already false; setting the same value again is no change.
  world.state().setLinking(false);
  EXPECT_EQ(heard, 1);
}

TEST(SettingsWindowReading, OverlappingReloadsBothFinishAndTheLastReadStays) {
  SettingsWorld world;
  world.model->show(std::nullopt);
  world.engine.step();  // the first reload's defaults
  world.engine.limit = IdleLimit::hour;
  // Choosing a page while the window is visible starts a second reload, although the first has
  // answered only one read.
  world.model->choose(SettingsPage::advanced);
  world.engine.settle();
  // Two reads of the limit show that neither reload was dropped or merged into the other.
  EXPECT_EQ(world.engine.count("idleLimit"), 2u);
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::hour);
}

TEST(SettingsWindowWriting, ARefusedDefaultsEditWarnsThenShowsTheStoredValue) {
  SettingsWorld world;
  // Only writes fail. The reload that follows the refusal still succeeds, and that is how the
  // stored value returns.
  world.engine.failWrites = true;
  world.model->setDefaults([](PrivacyDefaults& d) { d.chatReach = Reach::hidden; });
  // Shown at once, before the engine answers.
  EXPECT_EQ(world.state().defaults().chatReach, Reach::hidden);
  world.engine.settle();
  ASSERT_EQ(world.alerts.warnings.size(), 1u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix could not save your settings");
  EXPECT_EQ(world.alerts.warnings[0].second, "the disk is full");
  // Ask is what the fake engine holds, as the refused write never applied Hidden.
  EXPECT_EQ(world.state().defaults().chatReach, Reach::ask);
}

TEST(SettingsWindowWriting, AReloadStartedBeforeASaveNeverUndoesIt) {
  SettingsWorld world;
  world.model->reload();  // its defaults read is now waiting
  // The edit shows at once, while the older read still waits at the front of the queue. Taking
  // that read's answer would make the switch jump back until the save is done.
  world.model->setDefaults([](PrivacyDefaults& d) { d.hideArchived = true; });
  // The old reading answers first, with the record as it was.
  world.engine.step();
  EXPECT_TRUE(world.state().defaults().hideArchived);
  world.engine.settle();
  EXPECT_TRUE(world.state().defaults().hideArchived);
  EXPECT_TRUE(world.engine.defaults.hideArchived);

  // The same for a value a pane sets itself before its write: the reading
  // of the limit is answered before the write reaches the engine.
  world.model->reload();
  while (world.engine.count("idleLimit") < 2)
    world.engine.step();
  // A pane sets the state itself and then passes change a write. The model sees only a function,
  // not which value it touches, so it has to guard against older readings in general.
  world.state().setIdleLimit(IdleLimit::never);
  world.model->change("Parlorix could not save the limit",
                      [](SettingsEnginePort& e, SettingsEnginePort::Finished done) {
                        e.setIdleLimit(IdleLimit::never, std::move(done));
                      });
  // Checked after every single answer and not only at the end, because settle would hide a moment
  // in which an older reading put the former limit back.
  while (!world.engine.pending.empty()) {
    world.engine.step();
    EXPECT_EQ(world.state().idleLimit(), IdleLimit::never);
  }
  EXPECT_EQ(world.engine.limit, IdleLimit::never);
}

TEST(SettingsWindowWriting, QuickEditsAreStoredOneAfterAnotherAndBothSurvive) {
  SettingsWorld world;
  world.model->setDefaults([](PrivacyDefaults& d) { d.hideArchived = true; });
  world.model->setDefaults([](PrivacyDefaults& d) { d.showPhoneNumbers = true; });
  // The second edit is shown but not yet sent: a write goes out only when the one before it has
  // been answered.
  EXPECT_EQ(world.engine.count("setPrivacyDefaults"), 1u);
  world.engine.settle();
  ASSERT_EQ(world.engine.storedDefaults.size(), 2u);
  // The second record also carries the first edit, because it starts from the state as already
  // edited. Starting from the engine's record could lose hideArchived.
  EXPECT_TRUE(world.engine.storedDefaults[1].hideArchived);
  EXPECT_TRUE(world.engine.defaults.hideArchived);
  EXPECT_TRUE(world.engine.defaults.showPhoneNumbers);
  EXPECT_TRUE(world.state().defaults().hideArchived);
  EXPECT_TRUE(world.state().defaults().showPhoneNumbers);
}

TEST(SettingsWindowWriting, EveryChangeEndsWithAReloadAndNothingRunsOnceTheWindowIsGone) {
  SettingsWorld world;
  // Taken while the model lives and used again after it is gone, as a pane may do that outlives
  // its window.
  SettingsActions actions = world.model->actions();
  actions.change("Parlorix could not reset this chat",
                 [](SettingsEnginePort& e, SettingsEnginePort::Finished done) {
                   e.setChatReach(ChatKey(Account("+1"), "a"), std::nullopt, std::move(done));
                 });
  world.engine.settle();
  // Building the model reads nothing, so this one read comes from the reload after the change.
  EXPECT_EQ(world.engine.count("privacyDefaults"), 1u);
  EXPECT_TRUE(world.alerts.warnings.empty());

  world.model.reset();
  // The log still holds the first change and its reload; it is emptied so that the check below
  // sees only later calls.
  world.engine.calls.clear();
  actions.change("x", [](SettingsEnginePort& e, SettingsEnginePort::Finished done) {
    e.reconnect("+1", std::move(done));
  });
  actions.setAutomaticUpdates(false);
  actions.showAgent("h1");
  EXPECT_TRUE(world.engine.calls.empty());
  // The updater fake still exists, so an unchanged value shows that the action itself did nothing.
  EXPECT_TRUE(world.updates.automatic);
  EXPECT_TRUE(world.agentsShown.empty());
}

TEST(SettingsWindowWriting, AutomaticUpdatesSwitchWritesTheUpdaterAndTheState) {
  SettingsWorld world;
  world.model->actions().setAutomaticUpdates(false);
  EXPECT_FALSE(world.updates.automatic);
  EXPECT_FALSE(world.state().automaticUpdates());
  // Turning the switch must not start a check for updates.
  EXPECT_EQ(world.updates.checks, 0);
}

TEST(SettingsWindowAccounts, ConfirmationsNameTheAccountAndSayWhatDeletingDoes) {
  // A name that is present but empty still wins over the business name; only a missing name falls
  // back, as `business` shows below. With neither, the confirmations use the number.
  auto named = account("+15550001", "connected", "");
  named.businessName = "Shop";
  EXPECT_EQ(accountDisplayName(named), "");
  auto business = account("+15550001", "logged_out");
  business.businessName = "Shop";
  EXPECT_EQ(accountDisplayName(business), "Shop");
  auto bare = account("+15550001", "connected");
  EXPECT_EQ(unlinkConfirmation(bare).title, "Unlink +15550001?");
  EXPECT_EQ(deleteConfirmation(bare).title, "Delete +15550001 and its stored messages?");
  // Said only for an account that is still connected. A logged-out one has nothing left to unlink,
  // so the sentence is absent from its text.
  EXPECT_NE(deleteConfirmation(bare).detail.find(", and Parlorix unlinks from the phone first"),
            std::string::npos);
  EXPECT_EQ(deleteConfirmation(business).detail.find("unlinks from the phone first"),
            std::string::npos);
  EXPECT_TRUE(deleteConfirmation(bare).destructive);
  EXPECT_EQ(deleteConfirmation(bare).keep, "Cancel");
}

TEST(SettingsWindowAccounts, OnlyAConfirmedUnlinkOrDeleteReachesTheEngine) {
  SettingsWorld world;
  auto status = account("+1", "connected", "Sam");
  world.alerts.answer = false;
  world.model->unlink(status);
  world.model->deleteAccount(status);
  EXPECT_EQ(world.alerts.asked.size(), 2u);
  // Valid without settle, because the fake logs a call when it is made and not when it answers.
  EXPECT_TRUE(world.engine.calls.empty());

  world.alerts.answer = true;
  // Refusing both writes makes the model warn, which shows that each action has its own message.
  // The account is named by its number there, although the status carries the name Sam.
  world.engine.failWrites = true;
  world.model->unlink(status);
  world.model->deleteAccount(status);
  world.engine.settle();
  EXPECT_EQ(world.engine.count("unlink +1"), 1u);
  EXPECT_EQ(world.engine.count("deleteAccount +1"), 1u);
  // Both are refused in the order they were asked, and the first refusal does not hold up the
  // second.
  ASSERT_EQ(world.alerts.warnings.size(), 2u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix could not unlink +1");
  EXPECT_EQ(world.alerts.warnings[1].first, "Parlorix could not delete +1");
}

}  // namespace
}  // namespace parlorix::testing
