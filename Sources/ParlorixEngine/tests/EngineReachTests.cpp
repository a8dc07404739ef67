/*
 * Checks who may see which chat and under what name. The tests set chat rules, person rules,
 * privacy defaults and a session's own lists, then ask engine->reach() for a chat's visibility,
 * the chats these rules name, a display name or an account reference. A chat that may not be seen
 * has to fail exactly as one that does not exist, and expectUnknown holds that rule in one place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixEngine/tests/ToolFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSONObject;

class EngineReach : public ToolFixture {
 protected:
  Engine::Caller caller(const std::string& token) {
    return engine->sessions().caller(Arguments(JSONObject{{"session", token}}));
  }
  // Compares code, message and hint together, because a difference in any of them would tell a
  // hidden chat from one that does not exist.
  void expectUnknown(const std::string& reference, const Engine::Caller& who,
                     const PrivacyDefaults& defaults) {
    try {
      engine->reach().visibleChat(reference, who.record, defaults);
      ADD_FAILURE() << reference << " was visible";
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.code(), ErrorCode::chatUnknown);
      // The reference comes from the caller and is put on one line first, which matters for the
      // "c1\nc2" case.
      EXPECT_EQ(error.message(), "No chat " + Envelope::oneLine(reference) + ".");
      EXPECT_EQ(error.hint(), hint(ErrorCode::chatUnknown));
    }
  }
};

TEST_F(EngineReach, ChatsASessionMayNotSeeLookUnknown) {
  const auto family = chat(group, "Family");
  const auto anaRef = chat(ana, "Ana");
  const auto old = chat("120363000000000009@g.us", "Old", /*archived=*/true);
  // Three different causes must look alike below: ana is hidden as a person, "Old" is hidden for
  // being archived, and c99 names no chat.
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  auto token = session();
  PrivacyDefaults defaults;
  defaults.chatReach = Reach::ask;
  defaults.hideArchived = true;

  auto who = caller(token);
  EXPECT_EQ(engine->reach().visibleChat(family, who.record, defaults).reach, Reach::ask);
  expectUnknown(anaRef, who, defaults);
  expectUnknown(old, who, defaults);
  expectUnknown("c99", who, defaults);
  expectUnknown("c1\nc2", who, defaults);

  // A session limited to a chat set to ask reads it without a card, and
  // sees nothing outside its limit.
  auto limited = who;
  limited.record.limitedTo = std::vector<ChatKey>{ChatKey(account, group)};
  EXPECT_EQ(engine->reach().visibleChat(family, limited.record, defaults).reach, Reach::readable);
  // The chat's own rule beats hideArchived, so the unlimited session now sees the archived chat.
  // The limited one still does not, as its limit holds only the family group.
  h.store->setChatRule(account, "120363000000000009@g.us", Reach::readable);
  EXPECT_EQ(engine->reach().visibleChat(old, who.record, defaults).reach, Reach::readable);
  expectUnknown(old, limited, defaults);
}

// The chats an account's rules or a session's lists name, each once in
// order with its own rule and whether its person is hidden, whichever of
// the lists name it; another account's keys name none.
TEST_F(EngineReach, NamedChatsMergeTheRulesAndTheSessionsLists) {
  Store::RuleSet rules;
  // ana is both in the chat rules and among the hidden people, and group is in the rules and in
  // the session's limit, so each must come out once with its facts merged.
  rules.chats = {{ana, Reach::ask}, {group, Reach::hidden}, {"d@s.whatsapp.net", Reach::listed}};
  rules.hiddenPeople = {ana, ben, "e@s.whatsapp.net"};
  HandleRecord record;
  // The same key twice must give one entry, and the key of another account must give none.
  record.allowedChats = {ChatKey(account, "f@g.us"), ChatKey(account, ben),
                         ChatKey(Account("+19999"), "a@g.us"), ChatKey(account, "f@g.us")};
  record.limitedTo = std::vector<ChatKey>{ChatKey(account, "0@g.us"), ChatKey(account, group)};
  struct Named {
    std::string jid;
    std::optional<Reach> own;
    bool personHidden;
    bool operator==(const Named&) const = default;
  };
  std::vector<Named> seen;
  engine->reach().forEachNamedChat(account, rules, record, [&](const ReachRules::NamedChat& chat) {
    seen.push_back(Named{chat.jid, chat.own, chat.personHidden});
  });
  // Chats known only from a session's lists or from the hidden people have no rule of their own,
  // hence the empty values. Being hidden as a person is kept apart from the rule: ana has ask and
  // is hidden as well.
  const std::vector<Named> expected = {{"0@g.us", std::nullopt, false},
                                       {group, Reach::hidden, false},
                                       {ana, Reach::ask, true},
                                       {ben, std::nullopt, true},
                                       {"d@s.whatsapp.net", Reach::listed, false},
                                       {"e@s.whatsapp.net", std::nullopt, true},
                                       {"f@g.us", std::nullopt, false}};
  std::vector<std::string> order;
  for (const auto& named : expected)
    order.push_back(named.jid);
  // Guards the expected table itself: it has to be sorted by jid for the comparisons below to
  // prove the order.
  ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(seen == expected);
  auto names = engine->reach().namedChats(account, rules, record);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), order);
  EXPECT_TRUE(engine->reach().namedChats(account, {}, {}).empty());
}

TEST_F(EngineReach, ChatNames) {
  PrivacyDefaults hiddenNumbers;
  PrivacyDefaults shownNumbers;
  shownNumbers.showPhoneNumbers = true;
  const ChatKey unnamedGroup(account, "120363000000000002@g.us");
  const ChatKey person(account, ben);
  EXPECT_EQ(engine->reach().chatName(unnamedGroup, std::nullopt, hiddenNumbers), "Unnamed group");
  EXPECT_EQ(engine->reach().chatName(person, std::nullopt, hiddenNumbers), "Unknown");
  // With no stored name a person is shown by number when the defaults allow it, and as "Unknown"
  // otherwise. A group without a name has no number to offer.
  EXPECT_EQ(engine->reach().chatName(person, std::nullopt, shownNumbers), "+15550003");
  Store::ChatRow row;
  row.jid = ben;
  row.name = "Ben (row)";
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Ben (row)");
  // For a person the push name ranks above the name in the chat row, so "Benny" replaces "Ben
  // (row)" without the row's name being changed.
  row.pushName = "Benny";
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Benny");
  // The address book's name comes first.
  h.store->replaceContacts(
      account, {Wire::Contact{ben, "+15550003", std::nullopt, "Benjamin", "Pushy", std::nullopt}});
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Benjamin");
}

TEST_F(EngineReach, AccountReferencesAreGivenOutOnce) {
  EXPECT_EQ(engine->reach().accountRef(Account("+1")), "a1");
  EXPECT_EQ(engine->reach().accountRef(Account("+2")), "a2");
  // Asking again gives the reference handed out before and does not use up a new number.
  EXPECT_EQ(engine->reach().accountRef(Account("+1")), "a1");
  // The next number follows the highest in use, not the count. With 1 and 5 stored it is 6, so the
  // numbers in the gap are not handed out.
  h.store->setSetting("accountRefs", std::map<std::string, std::int64_t>{{"+1", 1}, {"+5", 5}});
  EXPECT_EQ(engine->reach().accountRef(Account("+9")), "a6");
}

}  // namespace
}  // namespace parlorix
