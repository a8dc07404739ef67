// The menu model: icon, summary, agent lines and when to rebuild.
#include <gtest/gtest.h>

#include "Fakes.hpp"
#include "ParlorixUI/model/MenuModel.hpp"
#include "ParlorixUI/model/PanelPresentation.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Starts from a snapshot with isRunning set, because a snapshot that isn't running gives the
// stopped icon whatever its handles say.
EngineSnapshot running(std::vector<EngineHandleSummary> handles = {}) {
  EngineSnapshot s;
  s.isRunning = true;
  s.handles = std::move(handles);
  return s;
}

// Fixes the scheduled count at 0 and the update at none, so a test that needs either calls the
// constructor itself. The time is passed in, which makes every age in these tests exact.
MenuModel build(std::optional<EngineSnapshot> s, Date now,
                std::vector<ApprovalRequest> prompts = {},
                std::vector<Store::ActivityRow> recent = {}) {
  return MenuModel(s, prompts, recent, 0, std::nullopt, now);
}

// No snapshot is not the same as a stopped engine: running is false, yet the icon is idle and not
// stopped. Prompts and recent rows come in beside the snapshot, so they survive without one.
TEST(MenuModel, WithoutSnapshot) {
  Store::ActivityRow row;
  row.tool = "parlorix_chats";
  row.outcome = "ok";
  auto m = build(std::nullopt, at(0), {request("h1", "Claude", "Ana")}, {row});
  EXPECT_EQ(m.icon, MenuModel::Icon::idle);
  EXPECT_EQ(m.summary, "No agent chats");
  EXPECT_FALSE(m.paused);
  EXPECT_FALSE(m.running);
  EXPECT_TRUE(m.accounts.empty());
  EXPECT_TRUE(m.agents.empty());
  EXPECT_FALSE(m.nextChange);
  EXPECT_EQ(m.prompts.size(), 1u);
  EXPECT_EQ(m.recent.size(), 1u);
}

// The icon takes the first rule that holds, in the order stopped, paused, waiting, working, idle.
// The summary has its own order, where paused comes before not running, so the first row pairs a
// stopped icon with "Agents are paused". The waiting and working counts move the icon but not the
// summary, which counts handles, and these snapshots have none.
TEST(MenuModel, IconAndSummaryRules) {
  struct Case {
    const char* name;
    bool isRunning, paused;
    std::int64_t waiting, working;
    bool prompt;
    MenuModel::Icon icon;
    const char* summary;
  };
  const Case cases[] = {
      {"stopped and paused", false, true, 0, 0, false, MenuModel::Icon::stopped,
       "Agents are paused"},
      {"stopped", false, false, 0, 0, false, MenuModel::Icon::stopped, "WhatsApp is not running"},
      {"paused", true, true, 1, 1, true, MenuModel::Icon::paused, "Agents are paused"},
      {"waiting count", true, false, 1, 1, false, MenuModel::Icon::waiting, "No agent chats"},
      {"prompt", true, false, 0, 0, true, MenuModel::Icon::waiting, "No agent chats"},
      {"working count", true, false, 0, 2, false, MenuModel::Icon::working, "No agent chats"},
      {"idle", true, false, 0, 0, false, MenuModel::Icon::idle, "No agent chats"},
  };
  for (const auto& c : cases) {
    EngineSnapshot s;
    s.isRunning = c.isRunning;
    s.paused = c.paused;
    s.waiting = c.waiting;
    s.working = c.working;
    std::vector<ApprovalRequest> prompts;
    // The prompt belongs to a handle that is not in the snapshot, and it still turns the icon to
    // waiting.
    if (c.prompt) prompts.push_back(request("h9", "Agent", "Ana"));
    auto m = build(s, at(0), prompts);
    EXPECT_EQ(m.icon, c.icon) << c.name;
    EXPECT_EQ(m.summary, c.summary) << c.name;
  }
}

TEST(MenuModel, SummaryCountsLiveHandlesNotWaitingOnes) {
  Date now = at(100);
  // At 100, h1 was last used 4 s ago and counts as working; h2 and h3 were last used 100 s ago and
  // don't. That gives three chats with one working.
  auto s = running({handle("h1", "A", at(96)), handle("h2", "B", at(0)), handle("h3", "C", at(0))});
  EXPECT_EQ(build(s, now).summary, "3 agent chats · 1 working");
  EXPECT_EQ(build(s, now).icon, MenuModel::Icon::working);
  // A waiting handle used long ago is listed with the live ones but does not
  // count as working.
  auto m = build(s, now, {request("h2", "B", "Ana")});
  EXPECT_EQ(m.summary, "3 agent chats · 1 working");
  // The prompt is matched to its agent by handle id, and h2 keeps its place as the second agent.
  EXPECT_EQ(m.agents[1].activity, "Waiting for you");
  EXPECT_TRUE(m.agents[1].waiting);
  // h1 is here through recent use and h2 through its prompt, which leaves h3 as the idle one.
  EXPECT_EQ(m.liveAgents().size(), 2u);
  EXPECT_EQ(m.idleAgents().size(), 1u);
  EXPECT_EQ(m.icon, MenuModel::Icon::waiting);

  // One handle takes the singular, and the working part is dropped when its count is zero.
  EXPECT_EQ(build(running({handle("h1", "A", at(0))}), now).summary, "1 agent chat");
  EXPECT_EQ(build(running({handle("h1", "A", at(99))}), now).summary, "1 agent chat · 1 working");
}

// A handle is live for less than ten seconds after its last use. At exactly ten (90 to 100) it is
// already quiet, and with no live handle there is no next change to wait for.
TEST(MenuModel, LiveWindowSetsTheNextChange) {
  Date now = at(100);
  auto tenAgo = build(running({handle("h1", "A", at(90))}), now);
  EXPECT_FALSE(tenAgo.agents[0].live);
  EXPECT_FALSE(tenAgo.nextChange);
  EXPECT_EQ(tenAgo.agents[0].activity, "Quiet for 10 s");

  // The handles stop being live at 90.5 + 10 = 100.5 and 95 + 10 = 105. nextChange is the earlier
  // of the two, since the model has to be rebuilt at that moment.
  auto nineAndAHalf = build(running({handle("h1", "A", at(90.5)), handle("h2", "B", at(95))}), now);
  EXPECT_TRUE(nineAndAHalf.agents[0].live);
  EXPECT_EQ(nineAndAHalf.agents[0].activity, "Working now");
  // ASSERT ends the test here when nextChange is empty, because the next line dereferences it.
  ASSERT_TRUE(nineAndAHalf.nextChange);
  EXPECT_EQ(*nineAndAHalf.nextChange, at(100.5));

  // 7300 s is 2 h, 1 min and 40 s; the age is shown in whole hours, rounded down.
  auto hours = build(running({handle("h1", "A", at(100 - 7300))}), now);
  EXPECT_EQ(hours.agents[0].activity, "Quiet for 2 h");
}

TEST(MenuModel, AFreshHandOverIsNotWorking) {
  // Handed over two seconds ago and never used: lastUsed is its creation.
  auto fresh = handle("h1", "Cursor", at(98), at(98));
  // The age alone (2 s) would make this handle live. Being made by a person and having a last use
  // equal to its creation is what keeps it out of the live list and the working count.
  fresh.madeByPerson = true;
  auto m = build(running({fresh}), at(100));
  EXPECT_EQ(m.agents[0].activity, "Handed over just now, not used yet");
  EXPECT_FALSE(m.agents[0].live);
  EXPECT_EQ(m.summary, "1 agent chat");
  EXPECT_EQ(m.icon, MenuModel::Icon::idle);

  // 90 s since the hand-over reads as 1 min, again rounded down.
  auto old = handle("h1", "Cursor", at(10), at(10));
  old.madeByPerson = true;
  EXPECT_EQ(build(running({old}), at(100)).agents[0].activity,
            "Handed over 1 min ago, not used yet");
  // Once used it works like any other.
  auto used = handle("h1", "Cursor", at(99), at(10));
  used.madeByPerson = true;
  EXPECT_EQ(build(running({used}), at(100)).agents[0].activity, "Working now");
}

TEST(MenuModel, PlaceParts) {
  struct Case {
    std::optional<std::string> client;
    std::optional<std::int64_t> limitedTo;
    std::int64_t allowed;
    const char* place;
  };
  // The parts are joined with " · " in the order client, limit, allowed chats, and absent parts
  // leave no separator. An empty client or one equal to the label is left out. A limit of 0 is
  // still shown while no limit is not, whereas 0 allowed chats is left out. Both counts have a
  // singular form.
  const Case cases[] = {{"Cursor", std::nullopt, 0, "Cursor"},
                        {"Agent", 1, 0, "only 1 chat"},  // client equals the label
                        {"", 0, 0, "only 0 chats"},
                        {"Claude", 3, 1, "Claude · only 3 chats · 1 chat allowed"},
                        {std::nullopt, std::nullopt, 2, "2 chats allowed"},
                        {std::nullopt, std::nullopt, 0, ""}};
  for (const auto& c : cases) {
    auto h = handle("h1", "Agent", at(0));
    h.client = c.client;
    h.limitedTo = c.limitedTo;
    h.allowedChats = c.allowed;
    EXPECT_EQ(build(running({h}), at(100)).agents[0].place, c.place);
  }
}

TEST(MenuModel, AccountsPromptsAndRecent) {
  auto s = running();
  s.accounts = {account("+34600000000", "connected", "Ana"), account("+1555", "logged_out")};
  // This account was made without a person's name, so the business name is what it goes by.
  s.accounts[1].businessName = "Shop";
  // One row more than the model keeps: five go in and four are expected in recent.
  std::vector<Store::ActivityRow> rows(5);
  for (auto& r : rows) {
    r.tool = "parlorix_chats";
    r.outcome = "ok";
    r.at = at(0);
  }
  auto m = MenuModel(s, {request("h1", "Claude", "Ana")}, rows, 2, "1.4.0", at(10));
  ASSERT_EQ(m.accounts.size(), 2u);
  EXPECT_EQ(m.accounts[0].name, "Ana");
  EXPECT_EQ(m.accounts[0].tone, AccountWords::Tone::good);
  EXPECT_EQ(m.accounts[1].name, "Shop");
  EXPECT_EQ(m.accounts[1].state, "Signed out");
  EXPECT_EQ(m.prompts[0].title, "Send this message to Ana?");
  EXPECT_EQ(m.recent.size(), 4u);
  EXPECT_EQ(m.scheduled, 2);
  EXPECT_EQ(m.update, "1.4.0");
}

TEST(PanelPresentation, RowsFollowTheModel) {
  // h1 was used 5 s ago and has a prompt, h2 is live through its prompt alone, and h3 is idle.
  auto s = running({handle("h1", "Claude Desktop", at(95)), handle("h2", "Cursor", at(0)),
                    handle("h3", "Zed", at(0))});
  s.accounts = {account("+34600", "connected", "Ana"), account("+1555", "connected")};
  auto m = MenuModel(s, {request("h1", "Claude Desktop", "Ana"), request("h2", "Cursor", "Bo")}, {},
                     1, std::nullopt, at(100));
  auto p = present(m, false);
  // With several prompts the subtitle counts them; with a single one, further down, it names the
  // agent that waits.
  EXPECT_EQ(p.prompt->subtitle, "2 questions wait for your answer");
  EXPECT_EQ(p.scheduled, "1 scheduled");
  EXPECT_EQ(p.accounts[0].subtitle, "+34600 · Connected");
  EXPECT_EQ(p.accounts[1].subtitle, "Connected");  // its name is its number
  EXPECT_FALSE(p.serviceStopped);
  EXPECT_EQ(p.liveAgents.size(), 2u);
  EXPECT_EQ(p.idleToggle->count, "· 1");
  // While the idle list is closed, the toggle carries the idle agents' names. Opening it replaces
  // the names with rows.
  EXPECT_EQ(p.idleToggle->names, "Zed");
  EXPECT_EQ(p.idleToggle->symbol, "chevron.right");
  EXPECT_TRUE(p.idleAgents.empty());
  // The initials come from the first letters of the two words in "Claude Desktop".
  EXPECT_EQ(p.liveAgents[0].initials, "CD");

  auto open = present(m, true);
  EXPECT_EQ(open.idleToggle->symbol, "chevron.down");
  EXPECT_FALSE(open.idleToggle->names);
  EXPECT_EQ(open.idleAgents.size(), 1u);

  auto one = present(
      MenuModel(s, {request("h1", "Claude Desktop", "Ana")}, {}, 0, std::nullopt, at(100)), false);
  EXPECT_EQ(one.prompt->subtitle, "Claude Desktop is waiting for your answer");
  EXPECT_FALSE(one.scheduled);

  // The stopped line needs both a stopped engine and an account; s still has its two accounts
  // here.
  s.isRunning = false;
  EXPECT_TRUE(present(build(s, at(100)), false).serviceStopped);
  // Without a phone the "not running" line stays away even when stopped.
  EngineSnapshot none;
  auto empty = present(build(none, at(100)), false);
  EXPECT_TRUE(empty.noPhone);
  EXPECT_FALSE(empty.serviceStopped);
  EXPECT_TRUE(empty.noAgents);
  EXPECT_FALSE(empty.idleToggle);
}

TEST(PanelPresentation, PillPerIconAndStateNotifiesOnlyOnChange) {
  EXPECT_EQ(statusPill(MenuModel::Icon::working).dot, ColorRole::liveDot);
  EXPECT_EQ(statusPill(MenuModel::Icon::waiting).dot, ColorRole::waitIcon);
  EXPECT_FALSE(statusPill(MenuModel::Icon::paused).dot);
  EXPECT_EQ(statusPill(MenuModel::Icon::stopped).text, "Off");
  EXPECT_EQ(statusPill(MenuModel::Icon::idle).text, "Idle");

  PanelState state(build(std::nullopt, at(0)));
  int changes = 0;
  state.changed = [&] { ++changes; };
  // The new model is built for a later time but comes out equal to the old one, so changed is not
  // called.
  state.setModel(build(std::nullopt, at(5)));
  EXPECT_EQ(changes, 0);
  state.setModel(build(running(), at(5)));
  // The first call changes the value and notifies; the second sets the same value and does not.
  // With the model change above that makes two.
  state.setShowIdle(true);
  state.setShowIdle(true);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace parlorix
