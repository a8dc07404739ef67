// The new-agent-ID form without a display: preselection, loading chats of
// several accounts, the chosen count, the purpose sent, the confirmation,
// and a handle the engine could not make.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ParlorixUI/model/HandOver.hpp"

namespace parlorix {
namespace {

// Drives HandOverState through a fake engine and an in-memory clipboard, which the fixture
// declares before the state that refers to them. Showing the form asks for each account's chats
// and for the idle limit; the fake keeps every callback until a test calls it, so answers can come
// out of order or fail. Copying hands over a purpose and perhaps a list of chats, and the kept
// done then brings either a token for the clipboard or an error for the problem text.
struct FakeHandOverEngine : HandOverPort {
  std::vector<std::string> calls;
  std::vector<std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)>> chatReads;
  std::vector<std::function<void(IdleLimit)>> limits;
  struct Made {
    std::optional<std::string> purpose;
    std::optional<std::vector<ChatKey>> limitedTo;
    std::function<void(std::string, std::exception_ptr)> done;
  };
  std::vector<Made> made;
  void personChats(
      const std::string& account,
      std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)> done) override {
    calls.push_back("chats " + account);
    chatReads.push_back(std::move(done));
  }
  void idleLimit(std::function<void(IdleLimit)> done) override {
    limits.push_back(std::move(done));
  }
  void handOver(std::optional<std::string> purpose, std::optional<std::vector<ChatKey>> limitedTo,
                std::function<void(std::string, std::exception_ptr)> done) override {
    made.push_back({std::move(purpose), std::move(limitedTo), std::move(done)});
  }
};

struct MemoryClipboard : Clipboard {
  std::vector<std::string> texts;
  void setText(const std::string& text) override { texts.push_back(text); }
};

Engine::PersonChat chat(std::string account, std::string jid, std::string name) {
  Engine::PersonChat c;
  c.key = ChatKey(Account(std::move(account)), std::move(jid));
  c.name = std::move(name);
  c.reach = Reach::readable;
  return c;
}

struct HandOverTest : ::testing::Test {
  FakeHandOverEngine engine;
  MemoryClipboard clipboard;
  HandOverState state{engine, clipboard};
  // The same jid in two accounts: only the account part of the key tells these two apart.
  const ChatKey anaA{Account("+1"), "ana@s"};
  const ChatKey anaB{Account("+2"), "ana@s"};
  const ChatKey family{Account("+1"), "family@g"};

  void loadTwoAccounts() {
    state.show({anaA, anaB}, {"+1", "+2"});
    // The second account answers first; the list keeps account order.
    engine.chatReads[1]({chat("+2", "ana@s", "Ana")}, nullptr);
    // One account is still unanswered, so no part of the list shows yet.
    EXPECT_TRUE(state.chats().empty());
    engine.chatReads[0]({chat("+1", "ana@s", "Ana"), chat("+1", "family@g", "Family")}, nullptr);
    engine.limits.back()(IdleLimit::week);
  }
};

TEST_F(HandOverTest, PreselectedChatsAcrossAccountsAreCountedAndToggledByKey) {
  loadTwoAccounts();
  ASSERT_EQ(state.chats().size(), 3u);
  EXPECT_EQ(state.chats()[0].key, anaA);
  // The +2 chat comes last, after both chats of +1, although +2 answered first.
  EXPECT_EQ(state.chats()[2].key, anaB);
  EXPECT_TRUE(state.limited);
  EXPECT_EQ(state.summary(), "2 chats chosen");
  // Two chats of the same name stay apart.
  state.toggle(anaB, false);
  EXPECT_EQ(state.chosen.count(anaA), 1u);
  EXPECT_EQ(state.summary(), "1 chat chosen");

  // Matches "Family": surrounding whitespace and letter case don't count.
  state.search = "  FAM\t";
  ASSERT_EQ(state.filtered().size(), 1u);
  EXPECT_EQ(state.filtered()[0].name, "Family");
  state.search = "nobody";
  EXPECT_TRUE(state.filtered().empty());
  // The search narrows what is listed, not what is chosen, so the count stays.
  EXPECT_EQ(state.summary(), "1 chat chosen");

  // Takes away the last chosen chat. A limited ID with no chats can't be copied, and copy then
  // asks the engine for nothing.
  state.toggle(anaA, false);
  EXPECT_FALSE(state.canCopy());
  state.copy();
  EXPECT_TRUE(engine.made.empty());
  // Unticking keeps the choice; an unlimited ID ignores it.
  state.toggle(family, true);
  state.limited = false;
  EXPECT_EQ(state.summary(), "Every chat your settings allow");
  state.copy();
  ASSERT_EQ(engine.made.size(), 1u);
  EXPECT_FALSE(engine.made[0].limitedTo);
  state.limited = true;
  state.copy();
  EXPECT_EQ(engine.made[1].limitedTo, (std::vector<ChatKey>{family}));
}

TEST_F(HandOverTest, ShowingWithoutChatsIsUnlimitedAndAnUnreadableAccountAddsNone) {
  state.show({}, {"+1", "+2"});
  EXPECT_FALSE(state.limited);
  EXPECT_TRUE(state.canCopy());
  // A failed read still counts as that account's answer; otherwise the list would wait for it and
  // the chats of +2 would never show.
  engine.chatReads[0]({}, std::make_exception_ptr(std::runtime_error("locked")));
  engine.chatReads[1]({chat("+2", "x@s", "Xu")}, nullptr);
  ASSERT_EQ(state.chats().size(), 1u);
  // The question about the limit is left unanswered here, so this is the value used until the
  // engine replies.
  EXPECT_EQ(state.idleLimit(), IdleLimit::day);
}

TEST_F(HandOverTest, CopyPutsTheTokenOnTheClipboardAndSaysHowLongItWorks) {
  loadTwoAccounts();
  // Nothing but whitespace is sent as no purpose at all, not as an empty one; further down, a real
  // purpose is sent trimmed.
  state.purpose = " \n  ";
  state.copy();
  ASSERT_EQ(engine.made.size(), 1u);
  EXPECT_FALSE(engine.made[0].purpose);
  engine.made[0].done("w_token", nullptr);
  EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"w_token"}));
  EXPECT_EQ(state.copied(),
            "New ID copied. Paste it into the agent chat that should use it. It works until you "
            "close it in Parlorix’s Agents, or it goes unused for 7 days. Generate another for "
            "another agent chat: each ID is for one.");
  EXPECT_EQ(HandOverState::confirmation(IdleLimit::never),
            "New ID copied. Paste it into the agent chat that should use it. It works until you "
            "close it in Parlorix’s Agents. Generate another for another agent chat: each ID is "
            "for one.");
  EXPECT_NE(HandOverState::confirmation(IdleLimit::hour).find("unused for 1 hour."),
            std::string::npos);

  state.purpose = "  Plan the trip ";
  state.copy();
  EXPECT_EQ(engine.made[1].purpose, "Plan the trip");
  // A failure after an earlier success takes the old confirmation away, and the clipboard keeps
  // just the first token.
  engine.made[1].done("", std::make_exception_ptr(std::runtime_error("disk I/O error")));
  EXPECT_FALSE(state.copied());
  EXPECT_EQ(state.problem(), "Parlorix could not make the new ID: disk I/O error");
  EXPECT_EQ(clipboard.texts.size(), 1u);

  // Showing the form again starts afresh: messages and purpose from the last use are gone.
  state.show({}, {});
  EXPECT_FALSE(state.problem());
  EXPECT_FALSE(state.copied());
  EXPECT_EQ(state.purpose, "");
}

}  // namespace
}  // namespace parlorix
