/*
 * Exercises the parlorix_read tool end to end: each test writes messages, rules or media texts
 * into the fixture's store, calls the tool, and checks the envelope that comes back. Structured
 * facts are checked in the envelope's data, while names and written words are checked in its chat
 * part. The tests cover rendering and redaction, paging, approval cards, and whether later reads
 * and searches follow changed rules. Calls that need an answer from the person are split into
 * start, an answer, then finish, since the call cannot complete before the card is answered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

// Every test starts with one readable chat and one open session, so a read succeeds without a card
// unless the test changes a rule. The chat has two handles: group is the address used when writing
// to the store, family is the reference passed to the tool and repeated in its summaries.
class EngineReadTool : public ReadSide {
 protected:
  EngineReadTool() {
    defaultReach(Reach::readable);
    family = chat(group, "Family");
    token = session();
  }
  // Takes the arguments by value because it adds the session to them before passing them on. Tests
  // that must act while a call is pending use start and finish instead and give the session
  // themselves.
  Envelope read(JSONObject arguments) {
    arguments.set("session", token);
    return call("parlorix_read", std::move(arguments));
  }
  std::string family;
  std::string token;
};

TEST_F(EngineReadTool, RendersFactsAndWordsApart) {
  const std::string carol = "15550004@s.whatsapp.net";
  const std::string carolLID = "777@lid";
  // The rule sits on Carol's LID only, not on her phone address. M5 carries that LID as its raw
  // sender and comes out hidden, while M7 and her reaction, sent under the phone address, stay
  // visible.
  h.store->setPersonRule(account, carolLID, PersonReach::hidden);
  h.store->setPersonRule(account, ben, PersonReach::hidden);
  contacts({Wire::Contact{ana, "+15550002", std::nullopt, "Ana Lima"}});

  auto mine = text("M1", group, "15550001@s.whatsapp.net", 1000, "On my way");
  mine.fromMe = true;
  auto code = text("M2", group, ana, 1001, "Your verification code is 482913");
  code.pushName = "Ana phone";
  auto voice = text("M3", group, ana, 1002, std::nullopt);
  voice.kind = "voice";
  // The fields are positional: MIME type, file name, size, seconds, width, height, then a last
  // list. This one has a width of 640 but no height, and the media expected below has no width at
  // all.
  voice.media = Wire::Message::Media{"audio/ogg", std::nullopt, 2048, 7, 640, std::nullopt, {1}};
  auto fromBen = text("M4", group, ben, 1003, "secret");
  auto viaLID = text("M5", group, carol, 1004, "also secret");
  viaLID.rawSender = carolLID;
  auto deleted = text("M6", group, ana, 1005, "gone");
  deleted.kind = "image";
  deleted.media = Wire::Message::Media{"image/jpeg", "cat.jpg", 10, std::nullopt, 1, 2, {2}};
  auto photo = text("M7", group, carol, 1006, std::nullopt);
  photo.kind = "image";
  photo.quotedId = "M1";
  photo.media = Wire::Message::Media{"image/jpeg", "menu.jpg", 99, std::nullopt, 4, 3, {3}};
  // M1 to M7 are the messages the read counts. The two reactions and the revoke stored afterwards
  // act on their targets by id and add nothing to the total, so ten stored entries still give "7
  // messages".
  store({mine, code, voice, fromBen, viaLID, deleted, photo});
  auto thumbs = text("R1", group, ben, 1010, "👍");
  thumbs.kind = "reaction";
  thumbs.targetId = "M1";
  auto heart = text("R2", group, carol, 1011, "❤️");
  heart.kind = "reaction";
  heart.targetId = "M1";
  store({thumbs, heart});
  auto revoke = text("R3", group, ana, 1012, std::nullopt);
  revoke.kind = "revoke";
  revoke.targetId = "M6";
  store({revoke});
  // The transcript contains a code of its own, so redaction has to cover text derived from media
  // as well as typed text.
  h.store->saveMediaText(account, group, "M3", Store::MediaTextKind::transcript, "The PIN is 4821",
                         "en", std::nullopt);
  // No text and no language, only a failure reason: this is what turns into "read": "failed" on
  // M7, with no image text among its words.
  h.store->saveMediaText(account, group, "M7", Store::MediaTextKind::imageText, std::nullopt,
                         std::nullopt, "unreadable");

  auto result = read({{"chat", family}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "7 messages from " + family + ", newest first.");
  // Two messages are redacted, M2 and M3, yet the warning appears once.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"W_REDACTED: one-time codes were hidden"});
  const auto& messages = at(result.data, {"messages"});
  // Newest first puts M7 at index 0 and M1 at index 6. The hidden M5 and M4 keep their places at 2
  // and 3, so hiding a person does not shift the other messages or lower the count.
  ASSERT_EQ(size(messages), 7u);
  const auto anaRef = h.store->personRef(account, ana);
  const auto carolRef = h.store->personRef(account, carol);

  EXPECT_EQ(at(result.data, {"chat"}), JSON(JSONObject{{"ref", family}, {"group", true}}));
  EXPECT_EQ(messages[0]->stringified(),
            JSON(JSONObject{{"id", "M7"},
                            {"at", "1970-01-01T00:16:46Z"},
                            {"from", carolRef},
                            {"type", "image"},
                            {"replyTo", "M1"},
                            {"unread", true},
                            {"media", JSON(JSONObject{{"mimeType", "image/jpeg"},
                                                      {"size", 99},
                                                      {"width", 4},
                                                      {"height", 3},
                                                      {"read", "failed"}})}})
                .stringified());
  // Deleted: no media, although its MIME type is still stored.
  EXPECT_EQ(messages[1]->stringified(), JSON(JSONObject{{"id", "M6"},
                                                        {"at", "1970-01-01T00:16:45Z"},
                                                        {"from", anaRef},
                                                        {"type", "image"},
                                                        {"deleted", true}})
                                            .stringified());
  // Hidden under its raw sender, and hidden by its sender.
  for (int i : {2, 3}) {
    // Only the id and the time survive. Sender, type and unread state are withheld too, so the
    // entry does not tell who wrote it.
    EXPECT_EQ(messages[i]->objectValue()->keys(), (std::vector<std::string>{"id", "at", "hidden"}));
  }
  EXPECT_EQ(
      at(result.data, {"messages", 4, "media"}),
      JSON(JSONObject{
          {"mimeType", "audio/ogg"}, {"size", 2048}, {"seconds", 7}, {"read", "transcript"}}));
  // An own message is marked "me" instead of a person reference, and has a delivery status where a
  // received one such as M7 has an unread flag.
  EXPECT_EQ(at(result.data, {"messages", 6, "from"}), JSON("me"));
  EXPECT_EQ(at(result.data, {"messages", 6, "status"}), JSON("sent"));
  EXPECT_FALSE(at(result.data, {"messages", 6}).objectValue()->has("unread"));

  // Only messages with something to show appear here: the hidden M5 and M4 and the deleted M6 have
  // no entry, and the file name cat.jpg is gone with M6. M1 lists Carol's heart but not Ben's
  // thumbs up, because a hidden person's reactions are dropped as well. Ben is likewise missing
  // from the names checked below.
  const auto expectedContent = JSON::Array{
      JSON(JSONObject{{"id", "M7"}, {"fileName", "menu.jpg"}}),
      JSON(JSONObject{{"id", "M3"}, {"transcript", "The PIN is [code hidden]"}}),
      JSON(JSONObject{{"id", "M2"}, {"text", "Your verification code is [code hidden]"}}),
      JSON(JSONObject{{"id", "M1"},
                      {"text", "On my way"},
                      {"reactions", JSON(JSON::Array{JSON(
                                        JSONObject{{"from", carolRef}, {"emoji", "❤️"}})})}}),
  };
  EXPECT_EQ(at(result.chat, {"messages"}), JSON(expectedContent));
  // The contact's name wins over the push name; Carol has neither.
  EXPECT_EQ(at(result.chat, {"names"}),
            JSON(JSONObject{{carolRef, "Unknown"}, {anaRef, "Ana Lima"}}));
  EXPECT_EQ(at(result.chat, {"name"}), JSON("Family"));
}

TEST_F(EngineReadTool, PagesNewestFirst) {
  std::vector<Wire::Message> messages;
  // M0 to M4 get the times 100 to 104, so the newest-first order is M4, M3, M2, M1, M0.
  for (int i = 0; i < 5; ++i)
    messages.push_back(text("M" + std::to_string(i), group, ana, 100 + i, "hi"));
  store(messages);
  auto ids = [](const Envelope& result) {
    std::vector<std::string> found;
    for (const auto& message : *at(result.data, {"messages"}).arrayValue())
      found.push_back(*(*message["id"]).stringValue());
    return found;
  };

  // With a limit of 2 the page holds M4 and M3, and the cursor "2" is the number of messages
  // already passed. Cursor "4" then skips four and leaves only M0.
  auto first = read({{"chat", family}, {"limit", 2}});
  EXPECT_EQ(ids(first), (std::vector<std::string>{"M4", "M3"}));
  EXPECT_EQ(at(first.data, {"nextCursor"}), JSON("2"));
  auto last = read({{"chat", family}, {"limit", 2}, {"cursor", "4"}});
  EXPECT_EQ(ids(last), (std::vector<std::string>{"M0"}));
  EXPECT_EQ(last.summary, "1 messages from " + family + ", newest first.");
  EXPECT_FALSE(last.data->objectValue()->has("nextCursor"));
  // A page that is exactly full but reaches the end gives no cursor, so a caller is not sent on to
  // an empty page.
  EXPECT_FALSE(read({{"chat", family}, {"limit", 5}}).data->objectValue()->has("nextCursor"));

  // Since is inclusive, before exclusive.
  auto window = read(
      {{"chat", family}, {"since", "1970-01-01T00:01:41Z"}, {"before", "1970-01-01T00:01:43Z"}});
  EXPECT_EQ(ids(window), (std::vector<std::string>{"M2", "M1"}));

  // A numeric cursor beyond the five messages is not an error: it gives an empty list and a chat
  // part holding only the name. A cursor that is not a number is refused as an invalid argument.
  auto past = read({{"chat", family}, {"cursor", "9"}});
  EXPECT_EQ(past.summary, "No messages stored for " + family + ".");
  EXPECT_EQ(size(at(past.data, {"messages"})), 0u);
  EXPECT_EQ(*past.chat, JSON(JSONObject{{"name", "Family"}}));
  EXPECT_TRUE(past.warnings.empty());

  expectFailure(read({{"chat", family}, {"cursor", "x"}}), ErrorCode::invalidArguments,
                "cursor: not a cursor this tool gave.");
}

TEST_F(EngineReadTool, ReachDecidesWhoReads) {
  // Quiet is listed, so a read is refused outright with no card, as the count of one request after
  // the next call confirms. Work is set to ask, so each read needs the person until one is
  // allowed.
  const auto quiet = chat("120363000000000005@g.us", "Quiet");
  h.store->setChatRule(account, "120363000000000005@g.us", Reach::listed);
  const auto work = chat("120363000000000006@g.us", "Work");
  h.store->setChatRule(account, "120363000000000006@g.us", Reach::ask);
  const ChatKey workKey(account, "120363000000000006@g.us");

  expectFailure(read({{"chat", "c404"}}), ErrorCode::chatUnknown, "No chat c404.");
  expectFailure(read({{"chat", quiet}}), ErrorCode::notReadable,
                "The person keeps " + quiet + " to its name only.");

  // A denied card, then an unanswered one, then allowed once.
  auto denied = start("parlorix_read", {{"session", token}, {"chat", work}});
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->requests()[0].kind, ApprovalRequest::Kind(ApprovalRequest::ReadKind{}));
  // The card names the chat by its title, while the error texts given to the session use its
  // reference.
  EXPECT_EQ(h.person->requests()[0].chats, std::vector<std::string>{"Work"});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::deny()));
  expectFailure(finish(denied), ErrorCode::notReadable,
                "The person declined to let this session read " + work + ".");

  // The short window lets the unanswered read end quickly. It is put back before the next call,
  // which would otherwise risk expiring before its answer. That this read asks at all shows that
  // the earlier denial was not remembered.
  engine->approvalWindow = 0.02;
  expectFailure(read({{"chat", work}}), ErrorCode::needsApproval,
                "Reading " + work + " waits for the person, who did not answer in time.");
  engine->approvalWindow = Engine::standardApprovalWindow;

  auto once = start("parlorix_read", {{"session", token}, {"chat", work}});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));
  EXPECT_TRUE(finish(once).ok);
  // Allowing once is recorded on the session and leaves the chat's rule at ask, so the grant does
  // not reach other sessions.
  EXPECT_EQ(record(token).allowedChats, std::vector<ChatKey>{workKey});
  EXPECT_EQ(h.store->chatRule(account, workKey.jid), Reach::ask);
  // Requests accumulate over the test, so the check compares the count before and after instead of
  // expecting a fixed number.
  const auto cards = h.person->requests().size();
  EXPECT_TRUE(read({{"chat", work}}).ok);
  EXPECT_EQ(h.person->requests().size(), cards);  // no second card
}

TEST_F(EngineReadTool, AllowAlwaysOpensTheChatToEverySession) {
  h.store->setChatRule(account, group, Reach::ask);
  auto pending = start("parlorix_read", {{"session", token}, {"chat", family}});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(true)));
  EXPECT_TRUE(finish(pending).ok);
  // The counterpart of allowing once: the chat's own rule changes to readable, and the session's
  // list stays empty because it needs no grant of its own.
  EXPECT_EQ(h.store->chatRule(account, group), Reach::readable);
  EXPECT_TRUE(record(token).allowedChats.empty());
}

// What the read tools keep between calls never outlives a change of what it
// was made from: every step shows at the very next read and search.
TEST_F(EngineReadTool, EveryChangeShowsAtTheNextCall) {
  const std::string carol = "15550004@s.whatsapp.net", carolLID = "888@lid";
  auto reaction = [&](std::string id, std::string sender, std::string emoji, std::string target,
                      std::int64_t time) {
    auto message = text(std::move(id), group, std::move(sender), time, std::move(emoji));
    message.kind = "reaction";
    message.targetId = std::move(target);
    return message;
  };
  store({text("M1", group, ana, 1000, "lunch at noon"), text("M2", group, ben, 1001, "lunch maybe"),
         text("M3", group, carolLID, 1002, "lunch later")});
  store({reaction("R1", ben, "👍", "M1", 1010)});
  // Set up before the steps run, because the refiling step depends on this mapping from the LID to
  // Carol's phone address.
  h.whatsApp->answer("phones_for_lids",
                     JSON::array({JSON::object({{"lid", carolLID}, {"phone", carol}})}));

  // The ids read and not hidden, the reactions shown ("M1 👍"), the ids found.
  struct Seen {
    std::vector<std::string> shown;
    std::vector<std::string> reactions;
    std::vector<std::string> found;
    // Equality compares the order inside each list too, so a step also fails when the right ids
    // come back in the wrong order.
    bool operator==(const Seen&) const = default;
  };
  // Runs one read and one search in the same session, so anything kept from the previous step
  // would show up here. A refused read returns three empty lists straight away without searching,
  // which is the result the last step expects.
  auto seen = [&] {
    Seen now;
    auto page = read({{"chat", family}});
    if (!page.ok) return now;
    for (const auto& message : *at(page.data, {"messages"}).arrayValue()) {
      if (!message.objectValue()->has("hidden")) now.shown.push_back(string(*message["id"]));
    }
    // The chat part has no "messages" when there are no words to show, and an entry has
    // "reactions" only when it has some, so both are checked before use.
    if (page.chat->objectValue()->has("messages")) {
      for (const auto& content : *at(page.chat, {"messages"}).arrayValue()) {
        if (!content["reactions"]) continue;
        for (const auto& each : *content["reactions"]->arrayValue())
          now.reactions.push_back(string(*content["id"]) + " " + string(*each["emoji"]));
      }
    }
    auto search = call("parlorix_search", {{"session", token}, {"text", "lunch"}});
    EXPECT_TRUE(search.ok) << search.summary;
    for (const auto& message : *at(search.data, {"messages"}).arrayValue()) {
      if (!message.objectValue()->has("hidden")) now.found.push_back(string(*message["id"]));
    }
    return now;
  };
  using Ids = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> change;
    Seen expected;
  };
  // The steps build on each other in one store and one session, so their order matters and each
  // expectation includes the effects of all earlier steps. Hiding Ben, for example, removes M2
  // from both tools and also his reaction from M1; showing him again brings back both.
  for (const auto& step : std::vector<Step>{
           {"as stored", [] {}, {Ids{"M3", "M2", "M1"}, Ids{"M1 👍"}, Ids{"M3", "M2", "M1"}}},
           {"a person hidden by the person",
            [&] { h.run(engine->setPersonReach(ChatKey(account, ben), PersonReach::hidden)); },
            {Ids{"M3", "M1"}, Ids{}, Ids{"M3", "M1"}}},
           {"the person shown again",
            [&] { h.run(engine->setPersonReach(ChatKey(account, ben), std::nullopt)); },
            {Ids{"M3", "M2", "M1"}, Ids{"M1 👍"}, Ids{"M3", "M2", "M1"}}},
           {"a LID hidden",
            [&] { h.run(engine->setPersonReach(ChatKey(account, carolLID), PersonReach::hidden)); },
            {Ids{"M2", "M1"}, Ids{"M1 👍"}, Ids{"M2", "M1"}}},
           // The rule moves to the phone address with the messages, outside
           // the person's writes; a message from that address comes after.
           {"the LID refiled",
            [&] {
              // Refiling must come before M4 is stored. M4 is sent from the phone address, which
              // never had a rule set directly, so its absence from the result proves that the rule
              // moved from the LID. When that rule is later cleared on the phone address, M3 and
              // M4 appear together, which shows M3 was refiled as well.
              h.run(engine->refileLIDs(account));
              store({text("M4", group, carol, 1003, "lunch now")});
            },
            {Ids{"M2", "M1"}, Ids{"M1 👍"}, Ids{"M2", "M1"}}},
           {"a reaction arriving",
            [&] { store({reaction("R2", ana, "❤️", "M2", 1011)}); },
            {Ids{"M2", "M1"}, Ids{"M2 ❤️", "M1 👍"}, Ids{"M2", "M1"}}},
           {"a rule written by another connection",
            [&] { h.store->setPersonRule(account, carol, std::nullopt); },
            {Ids{"M4", "M3", "M2", "M1"}, Ids{"M2 ❤️", "M1 👍"}, Ids{"M4", "M3", "M2", "M1"}}},
           {"the chat hidden by the person",
            [&] { h.run(engine->setChatReach(ChatKey(account, group), Reach::hidden)); },
            {Ids{}, Ids{}, Ids{}}},
       }) {
    step.change();
    // The step's description is added to the failure message, since all steps share this one
    // check.
    EXPECT_EQ(seen(), step.expected) << step.what;
  }
}

}  // namespace
}  // namespace parlorix
