// The main window's model over a fake engine that holds every call: loading,
// coalescing, dropped late results, orders, words and the person's changes.
#include <gtest/gtest.h>

#include "MainFakes.hpp"
#include "ParlorixUI/model/MainShell.hpp"
#include "ParlorixUI/model/MainWords.hpp"

namespace parlorix::testing {
namespace {

// Checks the main window's model, its wording and its shell without a widget. A test fills the
// fake engine, acts on the model and releases the held answers; it then compares either the calls
// made or what the model now says. Two streams meet in the model: snapshots, which are applied at
// once, and lists, which arrive when their calls are answered. A change by the person goes out as
// a call, and its result is seen after the reload that follows. The shell tests add a fake frame
// and timers that are fired by hand, so no test waits for real time.
std::vector<std::string> names(const std::vector<PersonChat>& chats) {
  std::vector<std::string> out;
  for (const auto& c : chats)
    out.push_back(c.name);
  return out;
}

TEST(MainModelLoading, NothingLoadsBeforeTheWindowIsShown) {
  MainWorld world;
  world.model.reload();
  // Hidden means no engine call and no word to the Schedule page either.
  EXPECT_TRUE(world.person.calls.empty());
  EXPECT_FALSE(world.scheduled.shown);
  EXPECT_EQ(world.scheduled.reloads, 0);
}

TEST(MainModelLoading, ReloadsAskedForDuringARunGiveExactlyOneMoreRun) {
  MainWorld world;
  world.model.setShown(true);
  world.model.reload();
  ASSERT_EQ(world.person.count("privacyDefaults"), 1u);
  // The first run is still held, so these three are folded into one further run: four requests
  // give two runs. The Schedule page is told of each request, 1 + 3 = 4.
  for (int i = 0; i < 3; ++i)
    world.model.reload();
  // Every call reaches the Schedule page, also those folded into the run.
  EXPECT_EQ(world.scheduled.reloads, 4);
  world.person.settle();
  EXPECT_EQ(world.person.count("privacyDefaults"), 2u);
  EXPECT_EQ(world.person.count("chatReads 2000"), 2u);
  EXPECT_EQ(world.person.count("activity 500 all"), 2u);
}

TEST(MainModelLoading, LateAllowedChatsForAnotherAgentChatAreDropped) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) { s.handles = {handle("h1", "One"), handle("h2", "Two")}; });
  world.person.allowed["h1"] = {chat("a@s", "Ann")};
  world.person.allowed["h2"] = {chat("b@s", "Bob")};
  // The Agents page picked the most recently used one.
  ASSERT_EQ(world.model.selectedAgent(), "h1");
  world.model.setShown(true);
  world.model.reload();
  // Stops with the request for h1 on its way, which is the moment the selection has to change.
  ASSERT_TRUE(world.person.settleUntil("allowedChats"));
  world.model.selectAgent("h2");  // folded into the running reload
  EXPECT_TRUE(world.model.agentChats().empty());
  // This answer was asked for h1 but arrives with h2 selected, so the model has to compare the two
  // before it stores the list.
  world.person.release("allowedChats");
  EXPECT_TRUE(world.model.agentChats().empty()) << "h1's chats must not show for h2";
  // The folded second run asks for h2, so Bob appears without another reload by the test.
  world.person.settle();
  EXPECT_EQ(names(world.model.agentChats()), std::vector<std::string>{"Bob"});
}

TEST(MainModelLoading, LateSuggestionForAnotherChatIsDropped) {
  MainWorld world;
  world.person.chats["+1"] = {chat("a@s", "Ann"), chat("b@s", "Bob")};
  world.person.suggestions["a@s"] = {"Hi Ann", "Planner", std::nullopt, at(0)};
  world.showAndSettle();
  world.model.selectChat(ChatKey(Account("+1"), "a@s"));
  // The request for Ann's suggestion is under way when the selection moves to Bob.
  ASSERT_TRUE(world.person.settleUntil("suggestion"));
  world.model.selectChat(ChatKey(Account("+1"), "b@s"));
  world.person.release("suggestion");
  EXPECT_FALSE(world.model.suggestion());
  // Bob has no suggestion, so his own answer must leave the field empty as well.
  world.person.settle();
  EXPECT_FALSE(world.model.suggestion());
}

TEST(MainModelLoading, ChoosesTheAccountToShow) {
  struct Case {
    std::vector<EngineAccountStatus> accounts;
    std::optional<std::string> before;
    std::optional<std::string> chosen;
  };
  // In order: no phones give none; a phone still linked is preferred to a logged out one; if all
  // are logged out the first is taken; an earlier choice stays even when logged out; an earlier
  // choice that is gone is replaced by the first linked phone.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{account("+1", "logged_out"), account("+2", "connected")}, std::nullopt, "+2"},
      {{account("+1", "logged_out"), account("+2", "logged_out")}, std::nullopt, "+1"},
      {{account("+1", "logged_out"), account("+2", "connected")}, "+1", "+1"},
      {{account("+2", "connected"), account("+3", "connected")}, "+1", "+2"},
  };
  for (const auto& c : cases) {
    MainWorld world;
    // Replaces the account that MainWorld links by default before the first load, so the choice is
    // made from the case's accounts.
    world.snapshot([&](EngineSnapshot& s) { s.accounts = c.accounts; });
    world.model.setAccount(c.before);
    world.showAndSettle();
    EXPECT_EQ(world.model.account(), c.chosen);
  }
}

TEST(MainModelLoading, WithoutAnAccountEverythingIsEmptyAndCountsAreZero) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) { s.accounts.clear(); });
  world.model.selectChat(ChatKey(Account("+1"), "a@s"));
  world.model.setPage(MainModel::Page::chats);
  world.showAndSettle();
  // There is no account to ask about, so the call is not made at all, rather than made with an
  // empty name.
  EXPECT_EQ(world.person.count("personChats"), 0u);
  EXPECT_TRUE(world.model.chats().empty());
  EXPECT_EQ(world.model.selectedChat(), ChatKey(Account("+1"), "a@s"))
      << "left alone without an account";
  EXPECT_EQ(world.model.summary(), "0 readable · 0 ask · 0 listed · 0 hidden");
}

TEST(MainModelLoading, FailedReadsKeepOldValuesAndFailedListsCountAsEmpty) {
  MainWorld world;
  world.person.defaults.chatReach = Reach::listed;
  world.person.chats["+1"] = {chat("a@s", "Ann")};
  world.person.reads[ChatKey(Account("+1"), "a@s")] = {{"h1", "Planner", at(-10)}};
  world.person.log = {row(1, "h1", "parlorix_read", "c1")};
  // Everything loads once without failure, so there are old values that the failing run could keep
  // or lose.
  world.showAndSettle();
  world.model.selectChat(ChatKey(Account("+1"), "a@s"));
  world.person.settle();
  ASSERT_TRUE(world.model.selectedChat());

  // The four calls fail together but are treated in two ways: defaults and reads keep what they
  // had, while the chat and activity lists become empty. An old list would show chats that can no
  // longer be confirmed.
  world.person.failing = {"privacyDefaults", "chatReads", "personChats", "activity"};
  world.model.reload();
  world.person.settle();
  EXPECT_EQ(world.model.defaults().chatReach, Reach::listed);
  EXPECT_EQ(world.model.reads().size(), 1u);
  EXPECT_TRUE(world.model.chats().empty());
  EXPECT_FALSE(world.model.selectedChat()) << "a failed chat load clears the selection";
  EXPECT_TRUE(world.model.activity().empty());
  EXPECT_TRUE(world.model.filteredActivity().empty());
}

TEST(MainModelLoading, PeopleKeepTheFirstContactsRule) {
  MainWorld world;
  PersonContact first{ChatKey(Account("+1"), "p@s"), "Pat", std::nullopt, PersonReach::hidden};
  PersonContact second{ChatKey(Account("+2"), "p@s"), "Pat", std::nullopt, PersonReach::visible};
  PersonContact none{ChatKey(Account("+1"), "q@s"), "Quinn", std::nullopt, std::nullopt};
  world.person.contacts["+1"] = {first, second, none};
  world.showAndSettle();
  // The map is keyed by JID without the account, so the two entries for Pat collide and the first
  // one, hidden, wins. Quinn has no rule and gets no entry.
  EXPECT_EQ(world.model.people(),
            (std::map<std::string, PersonReach>{{"p@s", PersonReach::hidden}}));
}

TEST(MainModelLoading, ChatNamesMergeAndUnknownReferencesAreAskedAgain) {
  MainWorld world;
  world.person.log = {row(1, "h1", "t", "c1"), row(2, "h1", "t", "c2"), row(3, "h2", "t")};
  world.person.names = {{"c1", "Ann"}};
  world.showAndSettle();
  // Row 3 names no chat and c2 has no name in the fake, which leaves c1 as the one entry.
  EXPECT_EQ(world.model.chatNames(), (std::map<std::string, std::string>{{"c1", "Ann"}}));
  EXPECT_EQ(world.model.filteredActivity(), world.model.activity());
  world.person.calls.clear();
  world.model.loadActivity();
  world.person.settle();
  // Names already known are not asked for again: c1 was answered the first time, so the second
  // request carries c2 alone.
  EXPECT_EQ(world.person.calls.back(), "personChatNames c2");
}

TEST(MainModelLoading, NarrowedActivityLoadsOnlyThatAgentChat) {
  MainWorld world;
  world.person.log = {row(1, "h1", "t"), row(2, "h2", "t"), row(3, "h1", "t")};
  world.model.setActivityHandle("h1");
  world.showAndSettle();
  // The narrowing leaves the full list whole and fills a second list beside it. Rows 1 and 3
  // belong to h1, so the second entry of that list has id 3.
  EXPECT_EQ(world.model.activity().size(), 3u);
  ASSERT_EQ(world.model.filteredActivity().size(), 2u);
  EXPECT_EQ(world.model.filteredActivity()[1].id, 3);
}

TEST(MainModelOrders, VisibleChatsSearchFilterAndSort) {
  MainWorld world;
  auto c10 = chat("a@s", "Chat 10", Reach::readable);
  auto c2 = chat("b@s", "chat 2", Reach::ask);
  auto never = chat("c@s", "Zed", Reach::ask);
  c10.lastMessageAt = at(-100);
  c2.lastMessageAt = at(-50);
  // Loaded in an order that matches none of the sorted results, so no check can pass without
  // sorting.
  world.person.chats["+1"] = {c10, never, c2};
  world.person.reads[c10.key] = {{"h1", "Planner", at(-5)}};
  world.showAndSettle();

  world.model.setSort(MainModel::ChatSort::name);
  // Numbers inside names compare by value and case is ignored, which puts 2 before 10; plain text
  // order would put "Chat 10" first.
  EXPECT_EQ(names(world.model.visibleChats()),
            (std::vector<std::string>{"chat 2", "Chat 10", "Zed"}));
  world.model.setSort(MainModel::ChatSort::lastMessage);
  // The message at -50 is newer than the one at -100, and a chat without a message goes last.
  EXPECT_EQ(names(world.model.visibleChats()),
            (std::vector<std::string>{"chat 2", "Chat 10", "Zed"}));
  world.model.setSort(MainModel::ChatSort::lastRead);
  // One chat was read. The other two tie on that, and they do not simply keep the loaded order,
  // which had Zed before chat 2.
  EXPECT_EQ(names(world.model.visibleChats()),
            (std::vector<std::string>{"Chat 10", "chat 2", "Zed"}));

  // The spaces and the tab around the word are trimmed and its case is ignored. The result still
  // follows the last chosen sort.
  world.model.setSearch("  CHAT\t");
  EXPECT_EQ(names(world.model.visibleChats()), (std::vector<std::string>{"Chat 10", "chat 2"}));
  world.model.setSearch("b@s");
  EXPECT_TRUE(world.model.visibleChats().empty()) << "only names are searched";
  world.model.setSearch("");
  world.model.setFilter(Reach::ask);
  EXPECT_EQ(names(world.model.visibleChats()), (std::vector<std::string>{"chat 2", "Zed"}));
  EXPECT_EQ(world.model.count(Reach::ask), 2u) << "counts ignore search and filter";
}

TEST(MainModelOrders, EqualKeysKeepTheirOrder) {
  EXPECT_TRUE(nameBefore("chat 2", "Chat 10"));
  // Names that differ in case alone come before each other in neither direction, so a stable sort
  // leaves them as they were.
  EXPECT_FALSE(nameBefore("Same", "same"));
  EXPECT_FALSE(nameBefore("same", "Same"));

  MainWorld world;
  world.snapshot([](EngineSnapshot& s) {
    s.handles = {handle("h1", "One", 0), handle("h2", "Two", 0), handle("h3", "Three", 1)};
  });
  std::vector<std::string> ids;
  for (const auto& h : world.model.handles())
    ids.push_back(h.id);
  // h3 was used last and leads. h1 and h2 tie at 0 and keep the order of the snapshot.
  EXPECT_EQ(ids, (std::vector<std::string>{"h3", "h1", "h2"}));
}

TEST(MainModelOrders, RawValuesAreExact) {
  EXPECT_EQ(pageFromRaw("scheduled"), MainModel::Page::scheduled);
  // The match includes case: a stored value spelled "Agents" gives no page rather than a near one.
  EXPECT_FALSE(pageFromRaw("Agents"));
  EXPECT_FALSE(chatSortFromRaw("Name"));
  EXPECT_EQ(chatSortFromRaw("lastRead"), MainModel::ChatSort::lastRead);
}

TEST(MainModelWords, Summaries) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) { s.paused = true; });
  // When paused, the working and waiting counts give way to the words that the person stopped
  // everything.
  EXPECT_EQ(world.model.summary(), "0 open · stopped by you");
  world.snapshot([](EngineSnapshot& s) {
    s.paused = false;
    s.handles = {handle("h1", "One")};
    s.working = 2;
    s.waiting = 1;
  });
  EXPECT_EQ(world.model.summary(), "1 open · 2 working · 1 waiting for you");
  world.model.setPage(MainModel::Page::scheduled);
  // The snapshot still says one agent is waiting. This page does not use that number but the count
  // of the Schedule page, which is 0 here.
  EXPECT_EQ(world.model.summary(), "Nothing waiting");
  world.scheduled.waiting = 1;
  EXPECT_EQ(world.model.summary(), "1 waiting");
  world.model.setPage(MainModel::Page::activity);
  EXPECT_EQ(world.model.summary(), "Kept for 90 days · never message text");
}

TEST(MainModelWords, AgentOriginAndReach) {
  struct Case {
    std::optional<std::string> client;
    bool madeByPerson;
    std::optional<std::int64_t> limitedTo;
    std::int64_t allowed;
    std::string origin;
    std::string reach;
  };
  // A client equal to the label is not repeated, and an empty one counts as none. A limit goes
  // before the count of allowed chats, even a limit of 0: the second case is limited to 1 although
  // 3 are allowed. One chat takes the singular.
  const std::vector<Case> cases = {
      {"Cursor", false, 0, 0, "Cursor · started by the agent", "Limited to 0 chats"},
      {std::nullopt, true, 1, 3, "ID you generated", "Limited to 1 chat"},
      {"", false, std::nullopt, 0, "started by the agent", "Your Privacy settings"},
      {"Label", true, std::nullopt, 1, "ID you generated", "1 chat allowed"},
      {"Codex", true, std::nullopt, 12, "Codex · ID you generated", "12 chats allowed"},
  };
  for (const auto& c : cases) {
    auto h = handle("h", "Label");
    h.client = c.client;
    h.madeByPerson = c.madeByPerson;
    h.limitedTo = c.limitedTo;
    h.allowedChats = c.allowed;
    EXPECT_EQ(AgentWords::origin(h), c.origin);
    EXPECT_EQ(AgentWords::reach(h), c.reach);
  }
}

TEST(MainModelWords, AgentCards) {
  auto h = handle("h", "Planner", -119);
  // An agent chat is live for less than 120 seconds after its last use: 119 still counts, 120 no
  // longer does.
  EXPECT_TRUE(AgentCardWords::live(h, at(0)));
  h.lastUsed = at(-120);
  EXPECT_FALSE(AgentCardWords::live(h, at(0)));
  EXPECT_EQ(AgentCardWords::used(h, at(0)), "used 2 min ago");

  // Row 1 is dated one second before the start and now is three seconds before it, so the row lies
  // two seconds ahead. The prefix is removed wherever it occurs in the tool's name, and c9, which
  // has no known name, is shown as the reference itself.
  auto line = AgentCardWords::line(row(1, "h", "parlorix_x_parlorix_y", "c9", "E_DENIED"),
                                   {{"c1", "Ann"}}, at(-3));
  EXPECT_EQ(line.tool, "x_y");
  EXPECT_EQ(line.chat, "c9");
  EXPECT_EQ(line.outcome, "Denied");
  EXPECT_EQ(line.age, "just now") << "a time in the future reads as just now";
  // A call that went well has no outcome text, so the card has nothing to add.
  EXPECT_FALSE(AgentCardWords::line(row(1, "h", "t"), {}, at(0)).outcome);

  EXPECT_EQ(AgentCardWords::waiting(1), "An agent is waiting for you");
  EXPECT_EQ(AgentCardWords::waiting(3), "3 agents are waiting for you");
}

TEST(MainModelWords, ChatRowsAndDetail) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) { s.accounts = {account("+1", "connected", "Home")}; });
  auto group = chat("g@g", "Team", Reach::readable);
  group.isGroup = true;
  group.archived = true;
  auto pat = chat("p@s", "Pat", Reach::readable);
  auto listed = chat("l@s", "Lee", Reach::listed, Reach::listed);
  auto never = chat("n@s", "Nia", Reach::ask);
  auto gone = chat("x@s", "Xia", Reach::hidden);
  world.person.chats["+1"] = {group, pat, listed, never, gone};
  // Both contacts are set to hidden, but one of them has the JID of a group. The checks below show
  // that the rule takes effect for Pat and not for the group.
  world.person.contacts["+1"] = {
      {ChatKey(Account("+1"), "p@s"), "Pat", std::nullopt, PersonReach::hidden},
      {ChatKey(Account("+1"), "g@g"), "Team", std::nullopt, PersonReach::hidden}};
  world.person.reads[group.key] = {{"h1", "Planner", at(-30)}};
  world.showAndSettle();

  EXPECT_EQ(ChatRowWords::subtitle(world.model, group), "Group · Archived · Read by Planner");
  EXPECT_EQ(ChatRowWords::readAge(world.model, group), "30 s ago");
  // The hidden person outranks the chat's own reach, which is readable.
  EXPECT_EQ(ChatRowWords::subtitle(world.model, pat), "You hid this person");
  EXPECT_EQ(ChatRowWords::subtitle(world.model, listed), "Agents see its name only");
  EXPECT_EQ(ChatRowWords::subtitle(world.model, never), "Never read by an agent");
  EXPECT_FALSE(ChatRowWords::readAge(world.model, never));
  EXPECT_EQ(ChatRowWords::subtitle(world.model, gone), "Agents can’t tell it exists");
  // Pat's chat has no rule of its own; the hidden person alone is enough for the mark.
  EXPECT_TRUE(ChatRowWords::showsRuleMark(world.model, pat));
  EXPECT_FALSE(ChatRowWords::showsRuleMark(world.model, never));

  EXPECT_EQ(ChatDetailWords::place(world.model, group), "Group · Archived · Home");
  EXPECT_FALSE(ChatDetailWords::reachEnabled(world.model, pat));
  EXPECT_TRUE(ChatDetailWords::reachEnabled(world.model, group)) << "a group is never hidden";
  EXPECT_EQ(ChatDetailWords::explanation(world.model, pat),
            "You hid Pat from agents, so agents can’t tell this chat exists.");
  EXPECT_EQ(ChatDetailWords::note(world.model, pat), "Set apart from your default (Ask).");
  EXPECT_EQ(ChatDetailWords::note(world.model, never), "Your default, from Settings → Privacy.");
  EXPECT_EQ(ChatDetailWords::personButton(world.model, pat), "Show Pat to Agents");
  EXPECT_EQ(ChatDetailWords::personButton(world.model, never), "Hide Nia from Agents Everywhere");
  // Reset is offered for a rule on the chat itself. Lee's chat has one; Pat's is set apart by the
  // person rule, which this reset would not undo, so there is no help text.
  EXPECT_EQ(ChatDetailWords::resetHelp(world.model, listed), "Back to your default: Ask");
  EXPECT_FALSE(ChatDetailWords::resetHelp(world.model, pat));

  Store::DraftRow draft{"Hi", "Planner", std::nullopt, at(0)};
  EXPECT_EQ(ChatDetailWords::suggestionHeading(draft), "SUGGESTED REPLY · PLANNER");
  // Without an agent's name the heading drops the separator together with the name.
  draft.agent.reset();
  EXPECT_EQ(ChatDetailWords::suggestionHeading(draft), "SUGGESTED REPLY");
}

TEST(MainModelWords, CanSendNeedsALinkedAccount) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) {
    s.accounts = {account("+1", "logged_out"), account("+2", "connecting"),
                  account("+3", "disconnected")};
  });
  // Being offline for a moment does not stop a send: connecting and disconnected phones count as
  // linked. Logged out ones do not, nor does an account that is not in the snapshot.
  EXPECT_FALSE(world.model.canSend(ChatKey(Account("+1"), "a@s")));
  EXPECT_TRUE(world.model.canSend(ChatKey(Account("+2"), "a@s")));
  EXPECT_TRUE(world.model.canSend(ChatKey(Account("+3"), "a@s")));
  EXPECT_FALSE(world.model.canSend(ChatKey(Account("+4"), "a@s")));
}

TEST(MainModelWords, ActivityPagePickerAndCells) {
  MainWorld world;
  world.snapshot([](EngineSnapshot& s) {
    // Titles hold up to 40 characters. The 40 letters stay whole; the 41 are cut to 39 plus an
    // ellipsis, which makes 40 again. h2 was used later, so it comes first.
    s.handles = {handle("h1", std::string(40, 'a'), 0), handle("h2", std::string(41, 'b'), 5)};
  });
  world.person.log = {row(1, "gone", "parlorix_read", "c1", "E_PAUSED")};
  // This agent chat is not in the snapshot any more but is still the chosen filter, so the picker
  // needs an entry for it. Its title comes from the agent named in the log.
  world.model.setActivityHandle("gone");
  world.showAndSettle();
  auto items = ActivityPageWords::picker(world.model);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].title, "Every agent chat");
  EXPECT_EQ(items[1].title, std::string(39, 'b') + "…");
  EXPECT_EQ(items[2].title, std::string(40, 'a'));
  EXPECT_EQ(items[3].title, "Planner");
  // With no row left there is no name to borrow, so the entry falls back to general words.
  world.person.log.clear();
  world.model.reload();
  world.person.settle();
  EXPECT_EQ(ActivityPageWords::picker(world.model).back().title, "Closed agent chat");

  auto r = row(1, "h1", "parlorix_x_parlorix_y", std::nullopt, "E_PAUSED");
  r.agent.reset();
  r.detail = "The person stopped all agents";
  // Missing values become a dash so that no cell is blank, and the detail goes to the tooltip
  // instead of the outcome cell.
  auto cells = ActivityPageWords::cells(r, {});
  EXPECT_EQ(cells.agent, "—");
  EXPECT_EQ(cells.did, "x_y");
  EXPECT_EQ(cells.chat, "—");
  EXPECT_EQ(cells.outcome, "Stopped by you");
  EXPECT_FALSE(cells.ok);
  EXPECT_EQ(cells.toolTip, "The person stopped all agents");
}

// ---- Changes ----

struct MainModelChanges : ::testing::Test {
  MainWorld world;
  EngineHandleSummary planner = handle("h1", "Planner", 0);
  void SetUp() override {
    world.snapshot([&](EngineSnapshot& s) { s.handles = {planner, handle("h2", "Other", -10)}; });
    world.person.chats["+1"] = {chat("a@s", "Ann")};
    world.showAndSettle();
    // Drops the calls of the first load, so that calls[0] in a test is the first change that test
    // makes.
    world.person.calls.clear();
  }
};

TEST_F(MainModelChanges, ARuleEqualToTheDefaultStoresNoOwnRule) {
  world.model.setRule(planner, Action::send, ActionRule::ask);
  world.model.setRule(planner, Action::saveMedia, ActionRule::ask);
  world.model.resetRule(planner, Action::react);
  world.person.settle();
  // The default for sending is Ask, so choosing Ask clears the rule instead of storing a copy that
  // would no longer follow the default. All three changes are recorded before any answer runs, so
  // they hold the first three places, ahead of the reload.
  EXPECT_EQ(world.person.calls[0], "setHandleRule h1 send none");
  EXPECT_EQ(world.person.calls[1], "setHandleRule h1 save_media ask");
  EXPECT_EQ(world.person.calls[2], "setHandleRule h1 react none");
  EXPECT_GE(world.person.count("privacyDefaults"), 1u) << "a change reloads";

  auto own = planner;
  // Puts in by hand what setRule would not store, to check that own depends on a rule being there
  // and not on its value.
  own.rules = {{Action::send, ActionRule::ask}};
  auto rows = AgentDetailWords::rules(world.model, own);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[0].own) << "an own rule equal to the default is still its own";
  EXPECT_EQ(rows[0].resetHelp, "Back to your default: Ask");
  EXPECT_FALSE(rows[1].own);
  EXPECT_EQ(rows[5].shown, ActionRule::allow);
}

TEST_F(MainModelChanges, FailedChangesAreReportedAndTheViewReloads) {
  struct Case {
    std::string call;
    std::function<void(MainModel&)> run;
    std::string title;
  };
  auto ann = chat("a@s", "Ann");
  const std::vector<Case> cases = {
      {"setHandleRule", [&](MainModel& m) { m.setRule(planner, Action::send, ActionRule::block); },
       "Parlorix could not change the rule"},
      {"setHandleRule", [&](MainModel& m) { m.resetRule(planner, Action::send); },
       "Parlorix could not reset the rule"},
      {"revokeChat", [&](MainModel& m) { m.takeBack(ann, planner); },
       "Parlorix could not take it back"},
      {"renameHandle", [&](MainModel& m) { m.rename(planner, " New "); },
       "Parlorix could not rename it"},
      {"setChatReach", [&](MainModel& m) { m.setReach(ann.key, ReachChoice::hidden); },
       "Parlorix could not change who sees this chat"},
      {"setPersonReach", [&](MainModel& m) { m.setPerson(ann.key, true); },
       "Parlorix could not change who sees this person"},
  };
  for (const auto& c : cases) {
    // Warnings and calls are emptied for each case because all cases share one world; the counts
    // of one below depend on it.
    world.alerts.warnings.clear();
    world.person.calls.clear();
    // One call fails at a time, so the reload that follows works and adds no warning of its own.
    world.person.failing = {c.call};
    c.run(world.model);
    world.person.settle();
    ASSERT_EQ(world.alerts.warnings.size(), 1u) << c.title;
    EXPECT_EQ(world.alerts.warnings[0].first, c.title);
    EXPECT_EQ(world.alerts.warnings[0].second, "The disk is full.");
    EXPECT_EQ(world.person.count("privacyDefaults"), 1u) << c.title << ": reloads after";
  }
}

TEST_F(MainModelChanges, ReachAndPersonChoices) {
  ChatKey ann(Account("+1"), "a@s");
  world.model.setReach(ann, ReachChoice::useDefault);
  world.model.setReach(ann, ReachChoice::readable);
  world.model.setPerson(ann, true);
  world.model.setPerson(ann, false);
  world.person.settle();
  // Following the default is stored as no reach, and showing a person again as no rule. Neither
  // writes the default's present value down.
  EXPECT_EQ(world.person.calls[0], "setChatReach a@s none");
  EXPECT_EQ(world.person.calls[1], "setChatReach a@s readable");
  EXPECT_EQ(world.person.calls[2], "setPersonReach a@s hidden");
  EXPECT_EQ(world.person.calls[3], "setPersonReach a@s none") << "showing never stores visible";
}

TEST_F(MainModelChanges, ASegmentClickChangesTheReachOnlyAfterTheReload) {
  ChatKey ann(Account("+1"), "a@s");
  world.model.setReach(ann, ReachChoice::readable);
  EXPECT_EQ(world.model.chats()[0].reach, Reach::ask);
  // The fake does not carry changes out, so the engine's new state is set by hand for the reload
  // to find.
  world.person.chats["+1"][0].reach = Reach::readable;
  // Answers the change and nothing more. The reload it sets off is still held, so the model must
  // still show Ask.
  world.person.release("setChatReach");
  EXPECT_EQ(world.model.chats()[0].reach, Reach::ask) << "kept until the reload brings it";
  world.person.settle();
  EXPECT_EQ(world.model.chats()[0].reach, Reach::readable);
}

TEST_F(MainModelChanges, ClosingAsksAndClearsTheSelectionFirst) {
  world.model.selectAgent("h1");
  world.person.settle();
  // The person answers no: nothing is sent and the selection stays.
  world.alerts.answer = false;
  world.model.close(planner);
  ASSERT_EQ(world.alerts.asked.size(), 1u);
  EXPECT_EQ(world.alerts.asked[0].title, "Close the agent chat “Planner”?");
  EXPECT_EQ(world.alerts.asked[0].button, "Close Agent Chat");
  EXPECT_TRUE(world.alerts.asked[0].destructive);
  EXPECT_EQ(world.person.count("closeHandle"), 0u);
  EXPECT_EQ(world.model.selectedAgent(), "h1");

  world.alerts.answer = true;
  world.model.close(planner);
  // The call is still held here, so the selection was cleared without waiting for the answer.
  EXPECT_FALSE(world.model.selectedAgent()) << "cleared before the engine is called";
  EXPECT_EQ(world.person.count("closeHandle h1"), 1u);
  world.person.settle();
  // The engine ends it; the page picks the most recent remaining one.
  world.snapshot([&](EngineSnapshot& s) { s.handles = {handle("h2", "Other", -10)}; });
  EXPECT_EQ(world.model.selectedAgent(), "h2");
}

TEST_F(MainModelChanges, SelectionSurvivesAnotherAgentChatBecomingNewest) {
  world.model.selectAgent("h2");
  world.person.settle();
  // Empties the record so that the second click on the same card can be shown to make no call.
  world.person.calls.clear();
  world.model.selectAgent("h2");
  EXPECT_TRUE(world.person.calls.empty()) << "the selected card does not reload";
  world.snapshot([&](EngineSnapshot& s) {
    s.handles = {handle("h2", "Other", 5), planner, handle("h3", "New", 9)};
  });
  // Both the order and the newest entry have changed, with h3 at 9 ahead of h2 at 5. The chosen
  // one stays as long as it is still in the list.
  EXPECT_EQ(world.model.selectedAgent(), "h2");
}

TEST_F(MainModelChanges, SuggestedReplies) {
  ChatKey ann(Account("+1"), "a@s");
  world.model.sendSuggestion();
  EXPECT_EQ(world.person.count("sendAsPerson"), 0u) << "nothing selected";
  world.person.suggestions["a@s"] = {"On my way", "Planner", "h1", at(0)};
  world.model.selectChat(ann);
  world.person.settle();
  ASSERT_TRUE(world.model.suggestion());

  world.person.failing = {"sendAsPerson"};
  world.model.sendSuggestion();
  // The first send is still held, so this one must be ignored; otherwise the same message would go
  // out twice.
  world.model.sendSuggestion();
  EXPECT_TRUE(world.model.sending());
  EXPECT_EQ(world.person.count("sendAsPerson a@s On my way"), 1u) << "one send at a time";
  world.person.settle();
  EXPECT_FALSE(world.model.sending());
  EXPECT_TRUE(world.model.suggestion()) << "a failed send keeps the suggestion";
  EXPECT_EQ(world.alerts.warnings.at(0).first, "The suggested reply was not sent");

  // Dismissing does not wait: the text is gone while its call is still in the queue.
  world.person.failing.clear();
  world.model.dismissSuggestion();
  EXPECT_FALSE(world.model.suggestion()) << "gone before the engine answers";
  EXPECT_EQ(world.person.count("dismissSuggestion a@s"), 1u);
}

TEST_F(MainModelChanges, ASendDoesNotClearAnotherChatsSuggestion) {
  world.person.chats["+1"].push_back(chat("b@s", "Bob"));
  world.person.suggestions["a@s"] = {"One", std::nullopt, std::nullopt, at(0)};
  world.person.suggestions["b@s"] = {"Two", std::nullopt, std::nullopt, at(0)};
  world.model.selectChat(ChatKey(Account("+1"), "a@s"));
  world.person.settle();
  world.model.sendSuggestion();
  // The selection moves while the send for Ann's chat is still held, so its answer arrives with
  // Bob's chat on show.
  world.model.selectChat(ChatKey(Account("+1"), "b@s"));
  world.person.settle();
  ASSERT_TRUE(world.model.suggestion());
  // The end of a send may clear the suggestion that was sent, and not whichever one is selected
  // when the answer comes.
  EXPECT_EQ(world.model.suggestion()->text, "Two");
}

TEST_F(MainModelChanges, ChoosingAnotherPhoneEmptiesTheListAtOnce) {
  world.snapshot([](EngineSnapshot& s) {
    s.accounts = {account("+1", "connected"), account("+2", "connected")};
  });
  world.person.settle();
  world.model.selectChat(ChatKey(Account("+1"), "a@s"));
  world.person.settle();
  world.person.calls.clear();
  // Choosing the phone already shown must not empty and reload the list.
  world.model.choosePhone("+1");
  EXPECT_TRUE(world.person.calls.empty());
  world.model.choosePhone("+2");
  // Checked before any answer runs: chats of the old phone must not stand under the new one while
  // its list loads.
  EXPECT_TRUE(world.model.chats().empty());
  EXPECT_FALSE(world.model.selectedChat());
  world.person.settle();
  EXPECT_EQ(world.person.count("personChats +2"), 1u);
}

// ---- The shell ----

TEST(MainShellTests, ShowSizesCentresAndReloads) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  // No page is given, so the model keeps the one it has; the first show sets the sizes, centres
  // the window and loads once.
  shell.show(std::nullopt, false);
  EXPECT_EQ(frame.minimum, (WindowSize{1020, 520}));
  EXPECT_EQ(frame.size, (WindowSize{1180, 720}));
  EXPECT_EQ(frame.centred, 1);
  EXPECT_EQ(world.person.count("privacyDefaults"), 1u);
  world.person.settle();

  // Stands for a size the person chose. It is above the minimum of 1020 × 520, so the next show
  // has no reason to change it.
  frame.size = {1100, 600};
  shell.show(MainModel::Page::chats, true);
  EXPECT_EQ(frame.size, (WindowSize{1100, 600})) << "a usable remembered size stays";
  EXPECT_EQ(frame.centred, 1) << "a visible window is not re-centred";
  EXPECT_EQ(world.model.page(), MainModel::Page::chats);
  EXPECT_TRUE(shell.showsLinking());
  EXPECT_EQ(shell.bar(), (TitleBar{"Link Your Phone", std::nullopt, false}));
  // Passing false asks for no linking view but does not end one that is already open.
  shell.show(std::nullopt, false);
  EXPECT_TRUE(world.model.linking()) << "only the linking view clears it";
  shell.linkingDone();
  EXPECT_FALSE(shell.showsLinking());
  EXPECT_EQ(shell.bar().title, "Chats");

  shell.windowWillClose();
  EXPECT_FALSE(world.scheduled.shown);
  // Answers whatever was still held, so that calls seen after this point could come from nothing
  // but the reload of the closed window.
  world.person.settle();
  world.person.calls.clear();
  world.model.reload();
  EXPECT_TRUE(world.person.calls.empty());
}

TEST(MainShellTests, LinkingViewWithoutPhonesOrJustLinked) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  EXPECT_FALSE(shell.showsLinking());
  world.snapshot([](EngineSnapshot& s) {
    s.pairing = EnginePairing{EnginePairing::Linked{"+1", {}}};
  });
  // A phone is already connected here; the attempt that has just linked is enough to keep the view
  // up.
  EXPECT_TRUE(shell.showsLinking());
  world.snapshot([](EngineSnapshot& s) {
    s.pairing.reset();
    s.accounts.clear();
  });
  EXPECT_TRUE(shell.showsLinking());
  // Without any phone there is no main window to go on to, so the view offers no way to finish.
  EXPECT_FALSE(shell.linkingCanFinish());
}

TEST(MainShellTests, BarAndSidebar) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  world.model.setPage(MainModel::Page::scheduled);
  EXPECT_EQ(shell.bar().title, "Scheduled Sends");
  auto rows = shell.sidebar();
  // The rows differ at zero: Agents and Chats show their count, while Scheduled leaves its place
  // empty.
  EXPECT_EQ(rows[0].count, "0");
  EXPECT_FALSE(rows[0].highlighted);
  EXPECT_EQ(rows[1].count, "0 readable");
  EXPECT_EQ(rows[2].title, "Scheduled");
  EXPECT_EQ(rows[2].count, "") << "no waiting send shows nothing";
  EXPECT_TRUE(rows[2].selected);
  world.snapshot([](EngineSnapshot& s) {
    s.waiting = 2;
    s.paused = true;
  });
  EXPECT_EQ(shell.sidebar()[0].count, "2 waiting");
  EXPECT_TRUE(shell.sidebar()[0].highlighted);
  // The same button stops and resumes. The snapshot says paused, so the click asks to resume.
  shell.stopAllClicked();
  ASSERT_EQ(world.acts.size(), 1u);
  EXPECT_EQ(world.acts[0].kind, MainModel::Act::Kind::resume);
}

TEST(MainShellTests, ActivityRefreshesEveryThreeSecondsOnAgentsOnly) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  EXPECT_TRUE(timers.live().empty()) << "nothing runs before the window shows";
  shell.show(MainModel::Page::agents, false);
  world.person.settle();
  for (int tick = 0; tick < 2; ++tick) {
    auto live = timers.live();
    // There are no agent chats in this world, so no age needs a clock and the refresh is the one
    // timer running.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->seconds, 3);
    world.person.calls.clear();
    // Copied out before it is called, because firing can replace the timer that owns the function.
    auto fire = live[0]->fire;
    fire();
    EXPECT_EQ(world.person.calls, std::vector<std::string>{"activity 500 all"});
    // The load is still held and the old timer is still the one listed. Slow loads therefore
    // cannot pile up, as a new wait starts when the load is answered.
    EXPECT_TRUE(timers.live().size() == 1 && timers.live()[0] == live[0])
        << "the next wait starts after the load";
    world.person.settle();
  }
  world.model.choose(MainModel::Page::chats);
  EXPECT_TRUE(timers.live().empty());
  world.model.choose(MainModel::Page::activity);
  EXPECT_EQ(timers.live().size(), 1u);
  shell.windowWillClose();
  EXPECT_TRUE(timers.live().empty()) << "a closed window refreshes nothing";
  // Changing the page of a closed window must not start a timer; showing it again does.
  world.model.choose(MainModel::Page::agents);
  EXPECT_TRUE(timers.live().empty());
  shell.show(std::nullopt, false);
  EXPECT_EQ(timers.live().size(), 1u);
}

TEST(MainShellTests, ALinkedOrRemovedPhoneReloadsOnce) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  shell.show(std::nullopt, false);
  world.person.settle();
  world.person.calls.clear();
  // Counts change often while agents work, so they do not set off a load; a change in the phones
  // does.
  world.snapshot([](EngineSnapshot& s) { s.working = 3; });
  EXPECT_TRUE(world.person.calls.empty());
  world.snapshot([](EngineSnapshot& s) { s.accounts.push_back(account("+2", "connected")); });
  EXPECT_EQ(world.person.count("privacyDefaults"), 1u);
}

// "56 s ago" must read "57 s ago" a second later although nothing else
// changed; the pages are told to set their ages again, not to rebuild.
TEST(MainShellTests, AgesFollowTheClockWhileThePagesShow) {
  MainWorld world;
  FakeFrame frame;
  FakeTimers timers;
  MainShell shell(world.model, frame, timers);
  auto ann = chat("a@s", "Ann");
  world.person.chats["+1"] = {ann};
  world.person.reads[ann.key] = {{"h1", "Planner", at(-56)}};
  int ticks = 0;
  // Ages have a listener of their own, apart from the model's, so a tick can update the texts
  // without a rebuild of the page.
  shell.listenAges([&ticks] { ++ticks; });
  int changes = 0;
  world.model.listen([&changes] { ++changes; });
  EXPECT_TRUE(timers.live().empty()) << "no clock before the window shows";

  shell.show(MainModel::Page::chats, false);
  world.person.settle();
  EXPECT_EQ(ChatRowWords::readAge(world.model, ann), "56 s ago");
  auto first = timers.live();
  ASSERT_EQ(first.size(), 1u);
  // Under a minute the text changes every second, so the next wait is one second.
  EXPECT_DOUBLE_EQ(first[0]->seconds, 1);
  // Snapshots many times a second do not put the tick off.
  for (int i = 1; i <= 5; ++i) {
    // Five snapshots within 0.75 seconds. If each one restarted the wait, a busy engine could hold
    // the tick back for good, so the same timer has to be there afterwards.
    world.clock = at(0.15 * i);
    world.snapshot([i](EngineSnapshot& s) { s.working = i; });
  }
  ASSERT_EQ(timers.live(), first);

  world.clock = at(1);
  // Set back to zero because the snapshots above did change the model; what counts from here is
  // the tick.
  changes = 0;
  auto fire = first[0]->fire;
  fire();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(changes, 0) << "a tick is no change of the model";
  EXPECT_EQ(ChatRowWords::readAge(world.model, ann), "57 s ago");
  ASSERT_EQ(timers.live().size(), 1u);
  EXPECT_DOUBLE_EQ(timers.live()[0]->seconds, 1);

  // At a minute the next change is a minute away; a new read brings it
  // forward.
  world.clock = at(4);
  fire = timers.live()[0]->fire;
  fire();
  // The clock is at 4 and the read was at -56, which makes exactly 60 seconds. The text now
  // changes once a minute, so the next wait is 60.
  EXPECT_EQ(ChatRowWords::readAge(world.model, ann), "1 min ago");
  ASSERT_EQ(timers.live().size(), 1u);
  EXPECT_DOUBLE_EQ(timers.live()[0]->seconds, 60);
  // The new read goes in front of the old one, where the latest is taken from. It is two seconds
  // old at clock 4, and its text changes at an age of five, three seconds from now.
  world.person.reads[ann.key].insert(world.person.reads[ann.key].begin(), {"h1", "Planner", at(2)});
  world.model.reload();
  world.person.settle();
  ASSERT_EQ(timers.live().size(), 1u);
  EXPECT_DOUBLE_EQ(timers.live()[0]->seconds, 3) << "\"just now\" turns into \"5 s ago\" at 7";

  // The Agents page follows its cards' ages and live dots; Activity shows
  // none.
  world.snapshot([](EngineSnapshot& s) { s.handles = {handle("h1", "One", -110)}; });
  world.model.choose(MainModel::Page::agents);
  world.person.settle();
  bool liveDotEnds = false;
  // The activity refresh runs on this page too, so the wait is looked for among all timers. The
  // card is 114 seconds old at clock 4 and its dot goes out at 120, six seconds later.
  for (const auto& timer : timers.live())
    liveDotEnds |= timer->seconds == 6;  // used at -110, live for 120 s
  EXPECT_TRUE(liveDotEnds);
  world.model.choose(MainModel::Page::activity);
  world.person.settle();
  for (const auto& timer : timers.live())
    EXPECT_EQ(timer->seconds, 3) << "only the activity refresh runs";

  world.model.choose(MainModel::Page::chats);
  // Closed from the Chats page, which shows ages, so there is a clock to stop.
  shell.windowWillClose();
  EXPECT_TRUE(timers.live().empty()) << "a closed window follows no clock";
}

}  // namespace
}  // namespace parlorix::testing
