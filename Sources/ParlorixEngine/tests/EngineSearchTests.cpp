#include <gtest/gtest.h>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

class EngineSearch : public ReadSide {
 protected:
  EngineSearch() {
    defaultReach(Reach::readable);
    family = chat(group, "Family");
    anaChat = chat(ana, "Ana");
    token = session();
  }
  Envelope search(JSONObject arguments) {
    arguments.set("session", token);
    return call("parlorix_search", std::move(arguments));
  }
  static std::vector<std::string> ids(const Envelope& result) {
    std::vector<std::string> found;
    for (const auto& message : *at(result.data, {"messages"}).arrayValue())
      found.push_back(*(*message["id"]).stringValue());
    return found;
  }
  std::string family;
  std::string anaChat;
  std::string token;
};

TEST_F(EngineSearch, NeedsACriterion) {
  const std::string message =
      "Give text to find, or at least one of chat, from, type, since, before or unread_only.";
  expectFailure(search({{"limit", 5}}), ErrorCode::invalidArguments, message);
  expectFailure(search({{"text", " \n\t "}}), ErrorCode::invalidArguments, message);
  EXPECT_TRUE(search({{"unread_only", true}}).ok);
  EXPECT_TRUE(search({{"type", "voice"}}).ok);
  auto none = search({{"text", "anything"}});
  EXPECT_EQ(none.summary, "No messages found.");
  EXPECT_EQ(*none.data, JSON(JSONObject{{"messages", JSON(JSON::Array{})}}));
  EXPECT_FALSE(none.chat);
  EXPECT_TRUE(none.warnings.empty());
}

TEST_F(EngineSearch, FindsOnlyWhatAnAgentWouldBeShown) {
  const std::string carol = "15550004@s.whatsapp.net";
  h.store->setPersonRule(account, carol, PersonReach::hidden);
  auto code = text("M1", group, ben, 100, "Your login code: 482913");
  auto hiddenSender = text("M2", group, carol, 101, "Dinner at café Noël");
  auto dinner = text("M3", group, ben, 102, "DINNER AT CAFE NOEL?");
  auto voice = text("M4", ana, ana, 103, std::nullopt);
  voice.kind = "voice";
  voice.media =
      Wire::Message::Media{"audio/ogg", std::nullopt, 10, 3, std::nullopt, std::nullopt, {1}};
  auto mine = text("M5", ana, "15550001@s.whatsapp.net", 104, "see you at dinner");
  mine.fromMe = true;
  // A reading that failed is not shown, so its partial text cannot match.
  auto unclear = voice;
  unclear.id = "M6";
  unclear.timestamp = 105;
  // Hidden under the address WhatsApp delivered it from, not its sender.
  h.store->setPersonRule(account, "55555@lid", PersonReach::hidden);
  auto viaLID = text("M7", group, "15550005@s.whatsapp.net", 106, "dinner, said the LID");
  viaLID.rawSender = "55555@lid";
  store({code, hiddenSender, dinner, voice, mine, unclear, viaLID});
  h.store->saveMediaText(account, ana, "M4", Store::MediaTextKind::transcript, "dinner is at eight",
                         "en", std::nullopt);
  h.store->saveMediaText(account, ana, "M6", Store::MediaTextKind::transcript, "dinner maybe", "en",
                         std::string("too quiet"));

  EXPECT_EQ(search({{"text", "482913"}}).summary, "No messages found.");
  auto codes = search({{"text", "login"}});
  EXPECT_EQ(ids(codes), std::vector<std::string>{"M1"});
  EXPECT_EQ(codes.warnings, std::vector<std::string>{"W_REDACTED: one-time codes were hidden"});

  auto found = search({{"text", "dinner"}});
  EXPECT_EQ(found.summary, "3 messages found, newest first.");
  EXPECT_EQ(ids(found), (std::vector<std::string>{"M5", "M4", "M3"}));
  EXPECT_EQ(at(found.data, {"messages", 1, "chat"}), JSON(anaChat));
  EXPECT_EQ(at(found.data, {"messages", 2, "chat"}), JSON(family));
  EXPECT_EQ(at(found.chat, {"messages", 1}),
            JSON(JSONObject{{"id", "M4"}, {"transcript", "dinner is at eight"}}));
  EXPECT_TRUE(found.warnings.empty());

  // The spaces are part of the text to find.
  EXPECT_EQ(ids(search({{"text", " at cafe noel"}})), std::vector<std::string>{"M3"});
  EXPECT_EQ(ids(search({{"text", "dinner"}, {"from", "me"}})), std::vector<std::string>{"M5"});
  const auto benRef = h.store->personRef(account, ben);
  EXPECT_EQ(ids(search({{"from", benRef}})), (std::vector<std::string>{"M3", "M1"}));
  EXPECT_EQ(ids(search({{"from", h.store->personRef(account, carol)}})),
            std::vector<std::string>{});
  EXPECT_EQ(ids(search({{"from", h.store->personRef(Account("+15550100"), ben)}})),
            std::vector<std::string>{});
  EXPECT_EQ(ids(search({{"text", "dinner"}, {"chat", family}})), std::vector<std::string>{"M3"});
  EXPECT_EQ(ids(search({{"text", "dinner"}, {"limit", 1}})), std::vector<std::string>{"M5"});
}

// Rows the store finds that are then left out (a hidden sender's) never
// take the place of older rows that may be shown, however many of the
// newest they are.
TEST_F(EngineSearch, RowsLeftOutAfterTheMatchDoNotHideOlderOnes) {
  const std::string carol = "15550004@s.whatsapp.net";
  h.store->setPersonRule(account, carol, PersonReach::hidden);
  std::vector<Wire::Message> rows;
  std::vector<std::string> shown;  // newest first
  for (int i = 0; i < 30; ++i) {
    // Older rows that may be shown, in two chats, between hidden ones.
    const bool inGroup = i % 2 == 0;
    const auto id = "S" + std::to_string(i);
    rows.push_back(
        text(id, inGroup ? group : ana, inGroup ? ben : ana, 1'000 + 2 * i, "party at 8"));
    rows.push_back(text("H" + std::to_string(i), group, carol, 1'001 + 2 * i, "party at 9"));
    shown.insert(shown.begin(), id);
  }
  // The 45 newest matches are left out.
  for (int i = 0; i < 45; ++i)
    rows.push_back(text("X" + std::to_string(i), group, carol, 2'000 + i, "party at 10"));
  store(rows);
  for (std::int64_t limit : {1, 3, 20, 100}) {
    std::vector<std::string> expected(shown.begin(),
                                      shown.begin() + std::min<std::int64_t>(limit, 30));
    EXPECT_EQ(ids(search({{"text", "party at"}, {"limit", limit}})), expected) << limit;
  }
  EXPECT_EQ(ids(search({{"text", "party at"}})),
            std::vector<std::string>(shown.begin(), shown.begin() + 20));
}

TEST_F(EngineSearch, ChatsItCannotReadAreCountedNotSearched) {
  const auto quiet = chat("120363000000000005@g.us", "Quiet");
  h.store->setChatRule(account, "120363000000000005@g.us", Reach::listed);
  chat("120363000000000006@g.us", "Quieter");
  h.store->setChatRule(account, "120363000000000006@g.us", Reach::listed);
  const auto work = chat("120363000000000007@g.us", "Work");
  h.store->setChatRule(account, "120363000000000007@g.us", Reach::ask);
  chat("120363000000000008@g.us", "Secret");
  h.store->setChatRule(account, "120363000000000008@g.us", Reach::hidden);
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  store({text("W1", "120363000000000007@g.us", ben, 100, "budget")});

  auto result = search({{"text", "budget"}});
  EXPECT_EQ(result.summary, "No messages found.");
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"W_NOT_SEARCHED: 3 chats you cannot read were not searched"});

  expectFailure(search({{"text", "budget"}, {"chat", work}}), ErrorCode::notReadable,
                work + " cannot be searched by this session.");
  EXPECT_EQ(search({{"text", "budget"}, {"chat", work}}).error->hint(),
            "Read it first with parlorix_read (the person is asked), or use "
            "parlorix_request_access.");
  auto listed = search({{"text", "budget"}, {"chat", quiet}});
  expectFailure(listed, ErrorCode::notReadable, quiet + " cannot be searched by this session.");
  EXPECT_EQ(listed.error->hint(), "Work with the chats you can read.");
  expectFailure(search({{"text", "budget"}, {"chat", anaChat}}), ErrorCode::chatUnknown,
                "No chat " + anaChat + ".");

  // Once allowed, the chat is searched.
  auto allowed = start("parlorix_read", {{"session", token}, {"chat", work}});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));
  ASSERT_TRUE(finish(allowed).ok);
  auto again = search({{"text", "budget"}});
  EXPECT_EQ(ids(again), std::vector<std::string>{"W1"});
  EXPECT_EQ(again.warnings,
            std::vector<std::string>{"W_NOT_SEARCHED: 2 chats you cannot read were not searched"});
}

}  // namespace
}  // namespace parlorix
