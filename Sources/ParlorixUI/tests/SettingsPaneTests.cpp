// The Settings panes as data: what each shows for the state and snapshot it
// is given, and which engine write or stored setting each control makes.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "ParlorixCore/Version.hpp"
#include "SettingsFakes.hpp"

namespace parlorix::testing {
namespace {

// Builds each pane on a SettingsWorld, calls its controls as a click would, and compares the rows,
// labels and flags it returns as plain data. Panes read the state and the snapshot anew at each
// call, so one pane can be checked before and after a change. A control shows its value in the
// state at once and queues a write; settle then applies the write and runs the reload that
// follows. That reload replaces the state with the fake engine's values, so rows a test puts
// straight into the state must be checked before settling.
PrivacyPane privacy(SettingsWorld& w) {
  return PrivacyPane(w.state(), w.engineModel, w.model->actions());
}

TEST(PrivacyPaneTests, DefaultEditsShowAtOnceAndKeepTheActionRules) {
  SettingsWorld world;
  world.engine.defaults.actions[Action::send] = ActionRule::block;
  // Loads the stored rule into the state first. An edit sends the whole record as the state has
  // it, so without this step the first save would go out without the Send rule and remove it.
  world.model->reload();
  world.engine.settle();
  auto pane = privacy(world);
  // Placed in the state only. The engine holds no such chat, so the row is gone after the reload
  // that follows the first write.
  world.state().setChatRules({ruledChat("a", "Alpha", Reach::ask)});
  pane.chooseDefaultReach(Reach::readable);
  EXPECT_EQ(pane.defaultExplanation(),
            "Agents can read this chat. New chats follow this too. Set a chat’s own rule on "
            "Parlorix’s Chats page.");
  // The first entry names the current default, so it has to follow the choice made just above,
  // before anything is stored.
  EXPECT_EQ(pane.chatRows()[0].entries[0], "Default (Readable)");
  pane.setHideArchived(true);
  pane.setShowPhoneNumbers(true);
  world.engine.settle();
  const auto& stored = world.engine.defaults;
  EXPECT_EQ(stored.chatReach, Reach::readable);
  EXPECT_TRUE(stored.hideArchived);
  EXPECT_TRUE(stored.showPhoneNumbers);
  // Compared as a whole map: the edits must neither lose the Send rule nor write rules for actions
  // that had none.
  EXPECT_EQ(stored.actions, (std::map<Action, ActionRule>{{Action::send, ActionRule::block}}));
}

TEST(PrivacyPaneTests, RowsShowTheAccountOnlyWithTwoAccounts) {
  for (std::size_t accounts : {1u, 2u}) {
    // The number of linked accounts decides, not the accounts in the rows: every row below belongs
    // to "+1" in both rounds.
    SettingsWorld world(accounts == 1 ? std::vector<std::string>{"+1"}
                                      : std::vector<std::string>{"+1", "+2"});
    world.state().setChatRules(
        {ruledChat("a", "Alpha", Reach::listed), ruledChat("b", "Beta", Reach::ask)});
    world.state().setPersonRules({person("p", "Pat", PersonReach::hidden, "+4477"),
                                  person("q", "Quinn", PersonReach::visible)});
    auto pane = privacy(world);
    auto chats = pane.chatRows();
    auto people = pane.personRows();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].selected, ReachChoice::listed);
    // The default comes first, then the four reaches in a fixed order. "Ask" in brackets is the
    // default of a fresh state.
    EXPECT_EQ(chats[0].entries,
              (std::vector<std::string>{"Default (Ask)", "Hidden", "Listed", "Ask", "Readable"}));
    EXPECT_FALSE(chats[0].last);
    EXPECT_TRUE(chats[1].last);
    EXPECT_EQ(people[0].status, "Hidden from agents");
    EXPECT_EQ(people[0].button, "Show Again");
    EXPECT_EQ(people[1].status, "Visible");
    EXPECT_EQ(people[1].button, "Reset");
    if (accounts == 1) {
      EXPECT_FALSE(chats[0].account);
      // The line joins what there is with a dot. Pat has a number and Quinn has none, so with one
      // account Quinn's line is empty, and with two it is the account alone, without a leading
      // dot.
      EXPECT_EQ(people[0].line, "+4477");
      EXPECT_EQ(people[1].line, "");
    } else {
      EXPECT_EQ(chats[0].account, "+1");
      EXPECT_EQ(people[0].line, "+4477 · +1");
      EXPECT_EQ(people[1].line, "+1");
    }
  }
}

TEST(PrivacyPaneTests, RowControlsChangeOrRemoveTheOwnRule) {
  SettingsWorld world;
  auto pane = privacy(world);
  ChatKey chat(Account("+1"), "a");
  // Choosing the default and pressing reset both remove the rule, so both log "none". They differ
  // in the warning shown on refusal, which is checked at the end.
  pane.chooseChat(chat, ReachChoice::useDefault);
  pane.resetChat(chat);
  pane.chooseChat(chat, ReachChoice::ask);
  pane.resetPerson(ChatKey(Account("+1"), "p"));
  // Set after the four controls, and still in time, as the fake looks at this flag only when it
  // releases a write.
  world.engine.failWrites = true;
  world.engine.settle();
  auto writes = world.engine.calls;
  // Each change ends in a reload, so the log mixes reads with writes. Only names that begin with
  // "set" are kept: rfind from position 0 is a prefix test.
  writes.erase(std::remove_if(writes.begin(), writes.end(),
                              [](const std::string& c) { return c.rfind("set", 0) != 0; }),
               writes.end());
  EXPECT_EQ(writes, (std::vector<std::string>{"setChatReach a none", "setChatReach a none",
                                              "setChatReach a ask", "setPersonReach p none"}));
  // One warning for each refused change, in the order they were made; a refusal does not stop
  // those that follow.
  ASSERT_EQ(world.alerts.warnings.size(), 4u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix could not change who sees this chat");
  EXPECT_EQ(world.alerts.warnings[1].first, "Parlorix could not reset this chat");
  EXPECT_EQ(world.alerts.warnings[3].first, "Parlorix could not change who sees this person");
}

TEST(ActionsPaneTests, NothingStoredAllowsSavingMediaAndAsksForTheRest) {
  SettingsWorld world;
  ActionsPane pane(world.state(), world.engineModel, world.model->actions());
  auto rows = pane.actionRows();
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    // These are the rules shown when none is stored. The engine's map stays empty until a rule is
    // chosen.
    EXPECT_EQ(row.rule, row.action == Action::saveMedia ? ActionRule::allow : ActionRule::ask);
    EXPECT_EQ(row.last, row.action == Action::saveMedia);
  }
  EXPECT_EQ(rows[5].title, "Save media to disk");
  // The selected segment still stores its rule.
  pane.setRule(Action::saveMedia, ActionRule::allow);
  world.engine.settle();
  // The rule equals the one already shown, yet it must reach the engine: from then on it is
  // stored, no longer a fallback.
  EXPECT_EQ(world.engine.defaults.actions,
            (std::map<Action, ActionRule>{{Action::saveMedia, ActionRule::allow}}));
  EXPECT_EQ(pane.actionRows()[5].rule, ActionRule::allow);
}

TEST(ActionsPaneTests, AgentChatsWithOwnRulesAreSummarisedInActionOrder) {
  SettingsWorld world;
  ActionsPane pane(world.state(), world.engineModel, world.model->actions());
  EXPECT_TRUE(pane.agentRows().empty());
  world.snapshot([](EngineSnapshot& s) {
    auto all = handle("h1", "Research Bot", at(0), at(0));
    // Every action gets a rule so that the summary must list them all; Send is then changed to
    // tell one entry from the rest.
    for (Action a : allCases<Action>())
      all.rules[a] = ActionRule::block;
    all.rules[Action::send] = ActionRule::allow;
    all.allowedMore = true;
    auto one = handle("h2", "Writer", at(0), at(0));
    one.rules[Action::react] = ActionRule::ask;
    // Plain has no rules and lies between the other two, so three handles must give two rows in
    // the snapshot's order.
    s.handles = {all, handle("h3", "Plain", at(0), at(0)), one};
  });
  auto rows = pane.agentRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].summary,
            "Send messages: Allow · Send files: Block · React to messages: Block · Mark messages "
            "read: Block · Write to new numbers: Block · Save media to disk: Block");
  EXPECT_EQ(rows[0].initials, "RB");
  EXPECT_TRUE(rows[0].allowedMore);
  EXPECT_EQ(rows[1].summary, "React to messages: Ask");
  EXPECT_FALSE(rows[1].allowedMore);
  // The id passes through the actions to the callback SettingsWorld gave the model, which records
  // it.
  pane.open("h2");
  EXPECT_EQ(world.agentsShown, (std::vector<std::string>{"h2"}));
}

TEST(AccountsPaneTests, LinkingShowsWhileAskedOrWhileAPairingIsUnderWay) {
  struct Case {
    std::optional<EnginePairing> pairing;
    bool shown;
  };
  // A pairing counts as under way while it is starting or waiting with a QR code or a text code.
  // Once linked or failed it is over and shows nothing by itself.
  std::vector<Case> cases{{std::nullopt, false},
                          {EnginePairing{EnginePairing::QR{"q"}}, true},
                          {EnginePairing{EnginePairing::Code{"c"}}, true},
                          {EnginePairing{EnginePairing::Starting{}}, true},
                          {EnginePairing{EnginePairing::Linked{"+1", {}}}, false},
                          {EnginePairing{EnginePairing::Failed{"no"}}, false}};
  for (const auto& c : cases) {
    SettingsWorld world(std::vector<std::string>{});
    AccountsPane pane(world.state(), world.engineModel, world.model->actions());
    EXPECT_FALSE(pane.linkingShown());
    EXPECT_TRUE(pane.showsEmptyNotice());
    world.snapshot([&](EngineSnapshot& s) { s.pairing = c.pairing; });
    EXPECT_EQ(pane.linkingShown(), c.shown);
    // There are no accounts here, so the empty notice and the linking view must take turns:
    // exactly one of them shows.
    EXPECT_EQ(pane.showsEmptyNotice(), !c.shown);
    pane.linkPhone();
    EXPECT_TRUE(pane.linkingShown());
    // Withdraws only the person's own request. With a QR pairing in the snapshot the view stays;
    // with none, or a failed one, it closes.
    pane.linkingDone();
    EXPECT_EQ(pane.linkingShown(), c.shown);
  }
}

TEST(AccountsPaneTests, RowsShowStateWordsAndOnlyTheButtonsThatApply) {
  SettingsWorld world;
  world.snapshot([](EngineSnapshot& s) {
    // Has both a name and a business name; the row must show "Sam".
    auto syncing = account("+1", "connected", "Sam");
    syncing.businessName = "Sam's Shop";
    // The account is connected but its history is still at 40 per cent, so the row reads as busy
    // and gives the progress instead of plain connected.
    syncing.historyProgress = 40;
    // An empty detail must count as none, so that the row shows no blank line.
    syncing.detail = "";
    auto connecting = account("+2", "connecting");
    auto out = account("+3", "logged_out");
    out.detail = "Unlinked from Parlorix.";
    s.accounts = {syncing, connecting, out};
  });
  AccountsPane pane(world.state(), world.engineModel, world.model->actions());
  auto rows = pane.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Sam");
  EXPECT_EQ(rows[0].statusLine, "+1 · Syncing history · 40%");
  EXPECT_EQ(rows[0].tone, AccountWords::Tone::busy);
  EXPECT_EQ(rows[0].progress, 40);
  EXPECT_FALSE(rows[0].detail);
  EXPECT_FALSE(rows[0].reconnect);
  EXPECT_TRUE(rows[0].unlink);
  // While connecting, trying again and unlinking both make sense, but linking anew does not. A
  // logged-out account is the opposite: it offers only linking again.
  EXPECT_TRUE(rows[1].reconnect && rows[1].unlink && !rows[1].linkAgain);
  EXPECT_EQ(rows[1].name, "+2");
  // The name falls back to "+2", and the plus sign is not used as an initial.
  EXPECT_EQ(rows[1].initials, "2");
  EXPECT_TRUE(rows[2].linkAgain && !rows[2].reconnect && !rows[2].unlink);
  EXPECT_EQ(rows[2].detail, "Unlinked from Parlorix.");
  EXPECT_TRUE(rows[2].last);
  EXPECT_FALSE(rows[1].last);
  EXPECT_NE(pane.explanation().find("Linked Devices as “Linux”"), std::string::npos);

  world.engine.failWrites = true;
  // Reconnecting asks for no confirmation: the write goes out directly, and the refusal warns with
  // the account's number.
  pane.reconnect(rows[1].status);
  world.engine.settle();
  ASSERT_EQ(world.alerts.warnings.size(), 1u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix could not reconnect +2");
}

TEST(AdvancedPaneTests, FreshInstallAndTheWakeExplanations) {
  SettingsWorld world;
  FakeWake wake;
  AdvancedPane pane(world.state(), world.model->actions(), world.defaults, &wake);
  auto choices = AdvancedPane::limitChoices();
  ASSERT_EQ(choices.size(), 5u);
  // The second choice is the limit a fresh state has, IdleLimit::day.
  EXPECT_EQ(choices[1].title, "24 hours");
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::day);
  EXPECT_TRUE(world.state().scheduledNotices());
  EXPECT_FALSE(pane.wakeSwitch());
  // rfind from position 0 returns 0 only if the text starts with these words; the rest of the
  // explanation is left open.
  EXPECT_EQ(pane.wakeExplanation().rfind("A minute before a send is due", 0), 0u);
  EXPECT_FALSE(pane.showsLoginItems());

  // The pane is not told of the change. It asks the wake control at each call, so the next
  // explanation already follows the new state.
  wake.current = {WakeState::Kind::needsApproval, ""};
  EXPECT_TRUE(pane.showsLoginItems());
  EXPECT_EQ(pane.wakeExplanation().rfind("An administrator has blocked the wake helper", 0), 0u);
  wake.current = {WakeState::Kind::unavailable, "This copy of Parlorix has no wake helper."};
  // For an unavailable helper the state's own reason is shown word for word.
  EXPECT_EQ(pane.wakeExplanation(), "This copy of Parlorix has no wake helper.");
  EXPECT_FALSE(pane.showsLoginItems());
  wake.current = {WakeState::Kind::on, ""};
  EXPECT_EQ(pane.wakeExplanation(), "On. Nothing is due, so no wake is set.");
  // Time zone and locale are passed in so that the expected text does not depend on the machine
  // that runs the test.
  QTimeZone utc(QByteArrayLiteral("UTC"));
  Date nine = Date{} + std::chrono::seconds(1'798'362'000);  // 2026-12-27 09:00 UTC
  // The later time comes first in the list on purpose: the pane must name the earliest, 08:00, and
  // not the first entry.
  wake.times = {nine, nine - std::chrono::hours(1)};
  EXPECT_EQ(pane.wakeExplanation(QLocale(QLocale::English, QLocale::UnitedKingdom), utc),
            "On. Next wake: 27 Dec 2026, 08:00.");
}

TEST(AdvancedPaneTests, ControlsWriteTheEngineTheSettingsFileAndTheWakeControl) {
  SettingsWorld world;
  FakeWake wake;
  AdvancedPane pane(world.state(), world.model->actions(), world.defaults, &wake);
  // Showing the pane asks once for a fresh helper status, as it may have changed outside the app.
  pane.shown();
  EXPECT_EQ(wake.refreshes, 1);
  pane.chooseLimit(IdleLimit::never);
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::never);
  world.engine.settle();
  EXPECT_EQ(world.engine.limit, IdleLimit::never);
  // Still so after the reload, which now reads the limit the engine has stored.
  EXPECT_EQ(world.state().idleLimit(), IdleLimit::never);
  pane.setNotices(false);
  // Notices and the wake wish live in the settings file, not in the engine, so no settle is needed
  // to see them.
  EXPECT_EQ(world.defaults.boolean("ParlorixScheduledNotices"), false);
  EXPECT_FALSE(world.state().scheduledNotices());
  pane.setWake(true);
  EXPECT_EQ(wake.enabled, (std::vector<bool>{true}));
  // The switch shows what is: on only while the wish stands and the helper
  // is registered, read anew each time.
  struct Case {
    bool wish;
    WakeState state;
    bool shown;
  };
  // A helper that waits for approval still counts as registered, so the switch stays on.
  // Unavailable or off shows as off even with the wish stored, and a running helper without the
  // wish shows as off too.
  const Case cases[] = {
      {true, {WakeState::Kind::on, ""}, true},
      {true, {WakeState::Kind::needsApproval, ""}, true},
      {true,
       {WakeState::Kind::unavailable,
        "The system didn’t register the wake helper: pkexec could not be started"},
       false},
      {true, {WakeState::Kind::unavailable, "This copy of Parlorix has no wake helper."}, false},
      {true, {WakeState::Kind::off, ""}, false},
      {false, {WakeState::Kind::on, ""}, false},
  };
  for (const auto& c : cases) {
    // The wish is written straight under its key, past setWake, to show that the pane reads the
    // file each time and keeps no copy.
    world.defaults.setBoolean("ParlorixWakeForScheduledSends", c.wish);
    wake.current = c.state;
    EXPECT_EQ(pane.wakeSwitch(), c.shown) << c.state.reason;
  }
}

TEST(AppearancePaneTests, ChoicesAreStoredAppliedAndPicturesSplitInTheMiddle) {
  SettingsWorld world;
  std::vector<ActivationPolicy> policies;
  PresenceSetting presence(world.defaults, [&](ActivationPolicy p) { policies.push_back(p); });
  std::vector<AppearanceChoice> applied;
  AppearancePane pane(world.state(), &presence, [&](AppearanceChoice c) { applied.push_back(c); });
  pane.chooseAppearance(AppearanceChoice::dark);
  // The same choice again is applied again; the pane does not filter out repeats.
  pane.chooseAppearance(AppearanceChoice::dark);
  EXPECT_EQ(world.state().appearance(), AppearanceChoice::dark);
  EXPECT_EQ(applied.size(), 2u);
  pane.choosePresence(Presence::dock);
  // Stored by the PresenceSetting, which writes to the same settings file this test reads; the
  // pane also updates the state.
  EXPECT_EQ(world.defaults.string("ParlorixPresence"), "dock");
  EXPECT_EQ(world.state().presence(), Presence::dock);
  pane.choosePresence(Presence::menuBar);
  EXPECT_EQ(world.defaults.string("ParlorixPresence"), "menuBar");

  // The system choice is drawn as a light half and then a dark one. An odd width is split evenly,
  // 151 into 75.5 and 75.5, without rounding, so the halves fill the picture exactly.
  EXPECT_EQ(AppearancePane::halves(AppearanceChoice::system, 151),
            (std::vector<AppearancePane::Half>{{false, 75.5}, {true, 75.5}}));
  EXPECT_EQ(AppearancePane::halves(AppearanceChoice::light, 150),
            (std::vector<AppearancePane::Half>{{false, 150}}));
  EXPECT_EQ(AppearancePane::halves(AppearanceChoice::dark, 150),
            (std::vector<AppearancePane::Half>{{true, 150}}));
}

TEST(TranscriptionLanguagesTests, ChoicesAddOnlyWhatIsNotListedCharacterForCharacter) {
  // ICU's default locale belongs to the whole process and affects language names and their order.
  // It is fixed here and put back at the end, so that other tests are not affected.
  icu::Locale previous = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en", "GB"), status);
  struct Case {
    std::optional<std::string> current;
    std::size_t size;
  };
  // The list has 38 entries, counting the empty one for the system language. A current value
  // already listed adds nothing; "sw-KE", "EN-us" and the unknown "qqq-ZZ" each add one, so a
  // stored choice can always be shown.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 38}, {"en-US", 38}, {"sw-KE", 39}, {"EN-us", 39}, {"qqq-ZZ", 39}}) {
    auto choices = TranscriptionLanguages::choices(c.current);
    ASSERT_EQ(choices.size(), c.size) << c.current.value_or("none");
    EXPECT_FALSE(choices.front());
    if (c.current) {
      EXPECT_NE(std::find(choices.begin(), choices.end(), c.current), choices.end());
    }
    std::vector<std::string> names;
    // Starts at 1 because the first entry holds no language and must not be dereferenced.
    for (std::size_t i = 1; i < choices.size(); ++i)
      names.push_back(TranscriptionLanguages::displayName(*choices[i]));
    // Asks only that no name sorts before the one ahead of it, so entries with equal names may
    // stand side by side.
    for (std::size_t i = 1; i < names.size(); ++i)
      EXPECT_FALSE(nameBefore(names[i], names[i - 1])) << names[i - 1] << " / " << names[i];
  }
  EXPECT_EQ(TranscriptionLanguages::displayName("sw-KE"), "Swahili (Kenya)");
  // A tag ICU has no name for is shown as it is written.
  EXPECT_EQ(TranscriptionLanguages::displayName("qqq-ZZ"), "qqq-ZZ");
  // Written in other letter case: its own entry, right after the listed one.
  auto choices = TranscriptionLanguages::choices("EN-us");
  auto listed = std::find(choices.begin(), choices.end(), std::optional<std::string>("en-US"));
  ASSERT_NE(listed, choices.end());
  EXPECT_EQ(*(listed + 1), "EN-us");
  icu::Locale::setDefault(previous, status);
}

TEST(TranscriptionPaneTests, MinutesShownAndStepped) {
  struct Case {
    std::int64_t seconds;
    int minutes;
    std::string label;
  };
  // Whole minutes, rounded down but never below one: 90 seconds show as 1, and 0 and 59 are raised
  // to 1. Only 1 takes the singular label.
  for (const auto& c : std::vector<Case>{{0, 1, "1 minute"},
                                         {59, 1, "1 minute"},
                                         {90, 1, "1 minute"},
                                         {600, 10, "10 minutes"},
                                         {3600, 60, "60 minutes"}}) {
    SettingsWorld world;
    MediaTextSettings media;
    media.maxAutomaticSeconds = c.seconds;
    world.state().setMediaText(media);
    TranscriptionPane pane(world.state(), world.engine, world.model->actions());
    EXPECT_EQ(pane.minutes(), c.minutes) << c.seconds;
    EXPECT_EQ(pane.minutesLabel(), c.label);
  }
  SettingsWorld world;
  MediaTextSettings media;
  media.maxAutomaticSeconds = 90;
  world.state().setMediaText(media);
  TranscriptionPane pane(world.state(), world.engine, world.model->actions());
  // Steps from the minutes shown, not from the seconds stored: 90 seconds show as 1, so one step
  // up gives 2 minutes, 120 seconds, and the odd 30 are dropped.
  pane.setMinutes(pane.minutes() + 1);
  EXPECT_EQ(world.state().mediaText().maxAutomaticSeconds, 120);
  // Values above the top are held at 60 minutes, hence 3600 seconds and not 3660.
  pane.setMinutes(61);
  EXPECT_EQ(world.state().mediaText().maxAutomaticSeconds, 3600);
}

TEST(TranscriptionPaneTests, ControlsSaveTheWholeRecordAndARefusalPutsTheStoredOneBack) {
  SettingsWorld world;
  TranscriptionPane pane(world.state(), world.engine, world.model->actions());
  EXPECT_FALSE(pane.showsNoReaderWarning());
  // Asked of the engine at each call, so the warning appears without a reload.
  world.engine.reader = false;
  EXPECT_TRUE(pane.showsNoReaderWarning());
  pane.chooseLanguage("de-DE");
  pane.setTranscribeVoice(false);
  // The minutes apply only while voice messages are transcribed, so the stepper is disabled at
  // once with the switch.
  EXPECT_FALSE(pane.stepperEnabled());
  pane.chooseLanguage(std::nullopt);
  world.engine.settle();
  // Three controls make three writes, each with the whole record as it stood: the second still
  // carries "de-DE" beside the voice switch, and the third has no language but keeps voice off.
  ASSERT_EQ(world.engine.storedMedia.size(), 3u);
  EXPECT_EQ(world.engine.storedMedia[1].language, "de-DE");
  EXPECT_FALSE(world.engine.storedMedia[2].language);
  EXPECT_FALSE(world.engine.storedMedia[2].transcribeVoice);
  EXPECT_EQ(TranscriptionPane::languageLabel(std::nullopt), "System");

  world.engine.failWrites = true;
  pane.setReadImageText(false);
  EXPECT_FALSE(world.state().mediaText().readImageText);
  world.engine.settle();
  ASSERT_EQ(world.alerts.warnings.size(), 1u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix could not save your transcription settings");
  // No earlier write turned image text off, so the engine still holds true, and the reload after
  // the refusal puts it back.
  EXPECT_TRUE(world.state().mediaText().readImageText);
}

TEST(UpdatesPaneTests, OfferLineNotInstalledNoteAndButtons) {
  SettingsWorld world;
  UpdatesPane pane(world.state(), world.model->actions());
  EXPECT_FALSE(pane.offeredLine());
  EXPECT_FALSE(pane.showsNotApplicable());
  EXPECT_EQ(pane.versionLine(), "Parlorix " + std::string(ParlorixVersion::string));
  // The name in this line comes from the updater port, here the fake's signer.
  EXPECT_EQ(pane.signerLine(),
            "Updates are signed by Parlorix Developers and checked before they install.");
  world.updates.offer = "1.2.0";
  // The state keeps its own copy of the offered version, so a new offer shows only after the model
  // is told to read the updater again.
  world.model->updatesChanged();
  EXPECT_EQ(pane.offeredLine(), "Parlorix 1.2.0 is available.");
  pane.checkNow();
  EXPECT_EQ(world.updates.checks, 1);
  pane.setAutomatic(false);
  // Turning automatic updates back on does not check at once: the count stays at the one check
  // asked for by hand.
  pane.setAutomatic(true);
  EXPECT_TRUE(world.updates.automatic);
  EXPECT_EQ(world.updates.checks, 1);
  // Unlike the offer, this is asked of the updater at each call, so no updatesChanged is needed.
  world.updates.installed = false;
  EXPECT_TRUE(pane.showsNotApplicable());
}

}  // namespace
}  // namespace parlorix::testing
