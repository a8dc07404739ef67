#include <gtest/gtest.h>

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
  void expectUnknown(const std::string& reference, const Engine::Caller& who,
                     const PrivacyDefaults& defaults) {
    try {
      engine->reach().visibleChat(reference, who.record, defaults);
      ADD_FAILURE() << reference << " was visible";
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.code(), ErrorCode::chatUnknown);
      EXPECT_EQ(error.message(), "No chat " + Envelope::oneLine(reference) + ".");
      EXPECT_EQ(error.hint(), hint(ErrorCode::chatUnknown));
    }
  }
};

TEST_F(EngineReach, ChatsASessionMayNotSeeLookUnknown) {
  const auto family = chat(group, "Family");
  const auto anaRef = chat(ana, "Ana");
  const auto old = chat("120363000000000009@g.us", "Old", /*archived=*/true);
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
  h.store->setChatRule(account, "120363000000000009@g.us", Reach::readable);
  EXPECT_EQ(engine->reach().visibleChat(old, who.record, defaults).reach, Reach::readable);
  expectUnknown(old, limited, defaults);
}

TEST_F(EngineReach, ChatNames) {
  PrivacyDefaults hiddenNumbers;
  PrivacyDefaults shownNumbers;
  shownNumbers.showPhoneNumbers = true;
  const ChatKey unnamedGroup(account, "120363000000000002@g.us");
  const ChatKey person(account, ben);
  EXPECT_EQ(engine->reach().chatName(unnamedGroup, std::nullopt, hiddenNumbers), "Unnamed group");
  EXPECT_EQ(engine->reach().chatName(person, std::nullopt, hiddenNumbers), "Unknown");
  EXPECT_EQ(engine->reach().chatName(person, std::nullopt, shownNumbers), "+15550003");
  Store::ChatRow row;
  row.jid = ben;
  row.name = "Ben (row)";
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Ben (row)");
  row.pushName = "Benny";
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Benny");
  // The address book's name comes first.
  h.store->replaceContacts(
      account, {Wire::Contact{ben, "+15550003", std::nullopt, "Benjamin", "Pushy", std::nullopt}});
  EXPECT_EQ(engine->reach().chatName(person, row, hiddenNumbers), "Benjamin");
}

TEST_F(EngineReach, AccountReferencesAreGivenOutOnce) {
  EXPECT_EQ(engine->reach().accountRef("+1"), "a1");
  EXPECT_EQ(engine->reach().accountRef("+2"), "a2");
  EXPECT_EQ(engine->reach().accountRef("+1"), "a1");
  h.store->setSetting("accountRefs", std::map<std::string, std::int64_t>{{"+1", 1}, {"+5", 5}});
  EXPECT_EQ(engine->reach().accountRef("+9"), "a6");
}

}  // namespace
}  // namespace parlorix
