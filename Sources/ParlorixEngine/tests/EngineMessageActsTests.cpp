/*
 * Exercises the tools that react, mark read and save media, then checks one rule shared by five
 * acts, against a scripted WhatsApp service and a scripted person. Each fixture constructor files
 * messages through arrive; a test then calls act for an immediate result, or begin, answerOldest
 * and finish when an approval card has to be answered in between. Results are checked in three
 * places: what the tool returns, the calls the service recorded, and what the store holds
 * afterwards. Rules and scripted answers must be in place before the act they influence, and call
 * counts accumulate over a whole test.
 */
#include <filesystem>
#include <functional>

#include "ParlorixEngine/tests/ActFixture.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
namespace fs = std::filesystem;

// ---- React ----

class EngineReact : public ActFixture {
 protected:
  // Three messages for three situations: M1 is filed under ana but carries separate raw addresses,
  // M2 is the account's own message with no raw address set here, and G1 exists only in the group,
  // so asking for it in ana's chat must fail.
  EngineReact() {
    allowAll();
    h.whatsApp->answer("react", sendResult(ana, "R1", 1000));
    auto fromAna = message("M1", ana, ana, std::string("Hi"));
    fromAna.rawChat = "98765@lid";
    fromAna.rawSender = "98765@lid";
    arrive({fromAna, message("M2", ana, "15550001@s.whatsapp.net", std::string("Yo"), true),
            message("G1", group, ben, std::string("Climb?"))});
  }
};

// A reaction has to quote the address the original message used, not the one the chat is filed
// under. M1 therefore goes out with 98765@lid as both chat and sender, although the caller named
// the chat by anaRef.
TEST_F(EngineReact, ReactsUnderTheAddressesTheMessageCameOn) {
  auto result = act("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍🏽"}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Reacted in " + anaRef + ".");
  EXPECT_FALSE(result.data);
  EXPECT_EQ(lastCall("react"), JSON::object({{"account", "15550001"},
                                             {"chat", "98765@lid"},
                                             {"sender", "98765@lid"},
                                             {"id", "M1"},
                                             {"emoji", "👍🏽"},
                                             {"fromMe", false}}));
  // With no raw address set, the chat falls back to ana. The flag is built from two code points,
  // like the skin-toned thumb above, and both must pass as one emoji, while the doubled thumb in
  // Refusals counts as two.
  ASSERT_TRUE(act("parlorix_react", {{"chat", anaRef}, {"message", "M2"}, {"emoji", "🇪🇸"}}).ok);
  EXPECT_EQ(member(lastCall("react"), "chat"), JSON(ana));
  EXPECT_EQ(member(lastCall("react"), "fromMe"), JSON(true));
  EXPECT_TRUE(act("parlorix_react", {{"chat", anaRef}, {"message", "M2"}, {"emoji", "k"}}).ok);
}

// An empty emoji is a valid request, not a missing argument: it changes the card's text and the
// summary, and it reaches the service as an empty string.
TEST_F(EngineReact, AnEmptyEmojiRemovesTheReactionAfterAsking) {
  personRule(Action::react, ActionRule::ask);
  // The act is suspended at its card here; finish can return a result only after the person has
  // answered.
  auto pending = begin("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", ""}});
  auto requests = h.person->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::react}));
  EXPECT_EQ(requests[0].text, "Remove reaction");
  EXPECT_FALSE(requests[0].editable());
  // Text in the answer changes nothing for a reaction.
  h.person->answerOldest(ApprovalAnswer::allow(false, std::string("🎉")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Removed the reaction in " + anaRef + ".");
  EXPECT_EQ(member(lastCall("react"), "emoji"), JSON(""));
}

TEST_F(EngineReact, Refusals) {
  struct Case {
    std::string name;
    hublet::JSONObject arguments;
    ErrorCode code;
    std::string message;
  };
  // Each case isolates one check. The first pairs a bad emoji with an id that does not exist, so
  // its error shows the emoji is checked before the message is looked up. G1 is a real message of
  // another chat, which shows the lookup is bound to the chat given.
  const std::vector<Case> cases = {
      {"two emoji",
       {{"chat", anaRef}, {"message", "NOPE"}, {"emoji", "👍👍"}},
       ErrorCode::invalidArguments,
       "emoji: one emoji, or \"\" to remove a reaction."},
      {"other chat",
       {{"chat", anaRef}, {"message", "G1"}, {"emoji", "👍"}},
       ErrorCode::messageUnknown,
       "No message G1 in " + anaRef + "."},
      {"unknown chat",
       {{"chat", "c999"}, {"message", "M1"}, {"emoji", "👍"}},
       ErrorCode::chatUnknown,
       "No chat c999."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(act("parlorix_react", c.arguments), c.code, c.message);
  }
  personRule(Action::react, ActionRule::block);
  expectFailure(act("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}}),
                ErrorCode::denied, "The person blocks \u201cReact to messages\u201d for agents.");
  // The rule goes back to allow after the logout, so the failure that follows can come only from
  // the connection state and not from the block above.
  engine->linking().accounts().at(account).state = ConnectionState::loggedOut;
  personRule(Action::react, ActionRule::allow);
  EXPECT_EQ(
      act("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}}).error->code(),
      ErrorCode::signedOut);
  // Covers every refusal so far. It has to stand before the scripted failure below, because that
  // attempt does reach the service.
  EXPECT_EQ(callsOf("react"), 0u);

  engine->linking().accounts().at(account).state = ConnectionState::connected;
  // A delivery error from the service becomes the whatsApp code, with the wire message appended to
  // "Sending failed: ".
  h.whatsApp->fail("react", WireError("send_failed", "timeout"));
  auto failed = act("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}});
  expectFailure(failed, ErrorCode::whatsApp, "Sending failed: timeout");
}

// Reading and acting are approved separately: Reach::ask on the chat raises the first card,
// ActionRule::ask on the action the second, in that order.
TEST_F(EngineReact, AChatSetToAskAsksToReadThenToAct) {
  personRule(Action::react, ActionRule::ask);
  h.store->setChatRule(account, ana, Reach::ask);
  auto pending = begin("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}});
  h.person->answerOldest(ApprovalAnswer::allow(false));
  // Lets the act resume after the first answer and put up its second card; answerOldest needs that
  // card to be open.
  h.drain();
  h.person->answerOldest(ApprovalAnswer::allow(false));
  ASSERT_TRUE(finish(pending).ok);
  auto requests = h.person->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, ApprovalRequest::Kind(ApprovalRequest::ReadKind{}));
  EXPECT_EQ(requests[1].kind, ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::react}));
}

// The action's rule has to be read after the read card is answered. A decision taken when the act
// began would still say allow and let the reaction through.
TEST_F(EngineReact, ARuleChangedWhileTheReadCardIsOpenApplies) {
  h.store->setChatRule(account, ana, Reach::ask);
  // The session's own rule, then the person's default, blocked while the
  // person looks at the card to read the chat.
  const std::vector<std::function<void()>> blocks = {
      [&] { sessionRule(Action::react, ActionRule::block); },
      [&] { personRule(Action::react, ActionRule::block); },
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    // Each round starts a new session, so the block set on the first round's session does not
    // decide the second, and the chat has to be asked for again.
    token = session();
    auto pending = begin("parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}});
    // Answered cards stay in the list, so round 0 expects one and round 1 expects two. A block
    // adds no card of its own.
    ASSERT_EQ(h.person->requests().size(), i + 1);
    blocks[i]();
    h.person->answerOldest(ApprovalAnswer::allow(false));
    expectFailure(finish(pending), ErrorCode::denied,
                  "The person blocks \u201cReact to messages\u201d for agents.");
  }
  EXPECT_EQ(callsOf("react"), 0u);
}

// ---- Mark read ----

class EngineMarkRead : public ActFixture {
 protected:
  // Leaves three unread messages in ana's chat. U2 came under another address, and O1 is the
  // account's own, so it never counts as unread. The times 1001 to 1004 fix the order the tests
  // rely on.
  EngineMarkRead() {
    allowAll();
    h.whatsApp->answer("mark_read", JSON());
    auto viaLID = message("U2", ana, ana, std::string("Two"), false, 1002);
    viaLID.rawChat = "98765@lid";
    viaLID.rawSender = "98765@lid";
    arrive({message("U1", ana, ana, std::string("One"), false, 1001), viaLID,
            message("U3", ana, ana, std::string("Three"), false, 1003),
            message("O1", ana, "15550001@s.whatsapp.net", std::string("Mine"), true, 1004)});
  }
  // Counts straight from the store, so a test can compare it with the number the tool reports.
  std::int64_t unread() {
    Store::MessageQuery query;
    query.chat = ana;
    query.unreadOnly = true;
    return static_cast<std::int64_t>(h.store->messages(account, query).size());
  }
};

// Receipts are grouped by the address the messages came on, since one call names a single chat.
// Three messages under two addresses make two calls, yet the summary counts all three.
TEST_F(EngineMarkRead, MarksTheUnreadMessagesOncePerAddress) {
  auto result = act("parlorix_mark_read", {{"chat", anaRef}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Marked 3 messages read in " + anaRef + ".");
  EXPECT_EQ(*result.data, JSON::object({{"markedRead", 3}}));
  EXPECT_EQ(unread(), 0);
  std::vector<JSON> calls;
  for (const auto& c : h.whatsApp->calls())
    if (c.method == "mark_read") calls.push_back(c.arguments);
  ASSERT_EQ(calls.size(), 2u);
  // Newest first, as the store gives them.
  EXPECT_EQ(
      calls[0],
      JSON::object({{"account", "15550001"},
                    {"chat", ana},
                    {"messages", JSON::array({JSON::object({{"id", "U3"}, {"sender", ana}}),
                                              JSON::object({{"id", "U1"}, {"sender", ana}})})}}));
  // Groups appear in the order of their newest message: U3 at 1003 opens ana's group, U2 at 1002
  // opens this one, and U1 at 1001 joins the first. The sender follows the raw address too.
  EXPECT_EQ(calls[1],
            JSON::object({{"account", "15550001"},
                          {"chat", "98765@lid"},
                          {"messages",
                           JSON::array({JSON::object({{"id", "U2"}, {"sender", "98765@lid"}})})}}));

  // Nothing left: no card, no service, even signed out.
  personRule(Action::markRead, ActionRule::ask);
  engine->linking().accounts().at(account).state = ConnectionState::loggedOut;
  // No list, an empty list and a list holding only an own message all come to nothing to mark.
  // Success while logged out, with the rule at ask, shows this is settled before the connection
  // check and before any card.
  for (auto arguments : {hublet::JSONObject{{"chat", anaRef}},
                         hublet::JSONObject{{"chat", anaRef}, {"messages", JSON::Array{}}},
                         hublet::JSONObject{{"chat", anaRef}, {"messages", JSON::array({"O1"})}}}) {
    auto nothing = act("parlorix_mark_read", arguments);
    ASSERT_TRUE(nothing.ok) << nothing.summary;
    EXPECT_EQ(nothing.summary, "Nothing unread in " + anaRef + ".");
    EXPECT_EQ(*nothing.data, JSON::object({{"markedRead", 0}}));
  }
  EXPECT_TRUE(h.person->requests().empty());
}

// Own messages among the given ids are dropped without an error, so O1 is missing from the
// receipt. The count is of messages whose read state changed, not of ids given.
TEST_F(EngineMarkRead, GivenIdsAreMarkedAndCountedOnlyWhenTheyChange) {
  auto result =
      act("parlorix_mark_read", {{"chat", anaRef}, {"messages", JSON::array({"U1", "O1"})}});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.summary, "Marked 1 messages read in " + anaRef + ".");
  EXPECT_EQ(member(lastCall("mark_read"), "messages"),
            JSON::array({JSON::object({{"id", "U1"}, {"sender", ana}})}));
  // An incoming message named by id gets its receipt again even when already read. The call count
  // rises to 2 while the number marked is 0.
  auto again = act("parlorix_mark_read", {{"chat", anaRef}, {"messages", JSON::array({"U1"})}});
  EXPECT_EQ(again.summary, "Marked 0 messages read in " + anaRef + ".");
  EXPECT_EQ(callsOf("mark_read"), 2u);

  auto before = h.whatsApp->calls().size();
  // One unknown id refuses the whole list before anything is sent. U2 was valid but stays unread
  // together with U3, hence 2 below.
  expectFailure(
      act("parlorix_mark_read", {{"chat", anaRef}, {"messages", JSON::array({"U2", "GONE"})}}),
      ErrorCode::messageUnknown, "No message GONE in " + anaRef + ".");
  EXPECT_EQ(h.whatsApp->calls().size(), before);
  EXPECT_EQ(unread(), 2);
}

// The store is updated only after every receipt has gone out. Here the first address succeeds and
// the second fails, and all three messages stay unread, including those whose receipt was
// accepted.
TEST_F(EngineMarkRead, AFailedReceiptLeavesTheStoreUnread) {
  // The answers are used in order: the first mark_read call succeeds, the next one fails.
  h.whatsApp->answer("mark_read", JSON());
  h.whatsApp->thenFail("mark_read", WireError("send_failed", "lost"));
  expectFailure(act("parlorix_mark_read", {{"chat", anaRef}}), ErrorCode::whatsApp,
                "Sending failed: lost");
  EXPECT_EQ(callsOf("mark_read"), 2u);
  EXPECT_EQ(unread(), 3);

  // A declined card must leave the same state as a failed receipt: nothing marked.
  personRule(Action::markRead, ActionRule::ask);
  auto pending = begin("parlorix_mark_read", {{"chat", anaRef}});
  EXPECT_EQ(h.person->requests().back().kind,
            ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::markRead}));
  h.person->answerOldest(ApprovalAnswer::deny());
  expectFailure(finish(pending), ErrorCode::denied, "The person declined.");
  EXPECT_EQ(unread(), 3);
}

// ---- Save media ----

class EngineSaveMedia : public ActFixture {
 protected:
  // The photo has no file name, so one must be made from its id; the document has a name that
  // cannot be used as a path; B1 comes from a sender that can be hidden; T1 has no media at all.
  EngineSaveMedia() {
    auto photo = message("3EB0C767AAAA", ana, ana, std::nullopt);
    photo.kind = "image";
    photo.media = media("image/jpeg", std::nullopt, {1, 2, 3});
    auto document = message("D1", ana, ana, std::nullopt);
    document.kind = "document";
    document.media = media("application/pdf", std::string("../a:b.pdf"), {4, 5});
    auto fromBen = message("B1", group, ben, std::nullopt);
    fromBen.kind = "image";
    fromBen.media = media("image/jpeg", std::nullopt, {6});
    arrive({photo, document, fromBen, message("T1", ana, ana, std::string("Text"))});
  }
  static Wire::Message::Media media(std::string mimeType, std::optional<std::string> fileName,
                                    Bytes raw) {
    Wire::Message::Media made;
    made.mimeType = std::move(mimeType);
    made.fileName = std::move(fileName);
    made.raw = std::move(raw);
    return made;
  }
  // The service as it answers "download": the path asked for and a size.
  void answerDownload(const fs::path& path, std::int64_t size) {
    // The size is scripted and need not match the raw bytes: the three-byte photo can report
    // 1500000, and the summary is worded from that figure.
    h.whatsApp->answer("download", JSON::object({{"path", path.string()}, {"size", size}}));
  }
  fs::path folder() { return h.downloads() / anaRef; }
};

// Without a sent name, the file is named from the kind and the first eight characters of the id:
// 3EB0C767AAAA gives "WhatsApp image 3EB0C767.jpg". Sizes are shown in decimal units, so 1500000
// reads 1.5 MB and 999 stays in bytes.
TEST_F(EngineSaveMedia, SavesUnderTheDefaultNameAndNumbersRepeats) {
  answerDownload(folder() / "WhatsApp image 3EB0C767.jpg", 1500000);
  auto result = act("parlorix_save_media", {{"chat", anaRef}, {"message", "3EB0C767AAAA"}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Saved 1.5 MB from " + anaRef + ".");
  EXPECT_EQ(*result.data,
            JSON::object({{"path", (folder() / "WhatsApp image 3EB0C767.jpg").string()},
                          {"size", 1500000},
                          {"mimeType", "image/jpeg"}}));
  // The photo's bytes {1, 2, 3} travel to the service as base64 text.
  EXPECT_EQ(lastCall("download"),
            JSON::object({{"account", "15550001"},
                          {"raw", "AQID"},
                          {"path", (folder() / "WhatsApp image 3EB0C767.jpg").string()}}));
  // The chat's folder must exist by the time the act is done; the test does not create it.
  EXPECT_TRUE(fs::is_directory(folder()));

  // Puts a file under the default name, so the next save has to move on to the number 2, placed
  // before the extension.
  std::ofstream(folder() / "WhatsApp image 3EB0C767.jpg") << "x";
  answerDownload(folder() / "WhatsApp image 3EB0C767 2.jpg", 999);
  auto second = act("parlorix_save_media", {{"chat", anaRef}, {"message", "3EB0C767AAAA"}});
  EXPECT_EQ(second.summary, "Saved 999 bytes from " + anaRef + ".");
  EXPECT_EQ(member(lastCall("download"), "path"),
            JSON((folder() / "WhatsApp image 3EB0C767 2.jpg").string()));
}

// The person sees the name exactly as it was sent, while the path is built from a cleaned one:
// "../a:b.pdf" loses its directory part and its colon becomes a dash, giving a-b.pdf.
TEST_F(EngineSaveMedia, TheCardShowsTheNameAsSentAndTheFileGetsASafeOne) {
  personRule(Action::saveMedia, ActionRule::ask);
  answerDownload(folder() / "a-b.pdf", 10);
  auto pending = begin("parlorix_save_media", {{"chat", anaRef}, {"message", "D1"}});
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->requests()[0].file, "../a:b.pdf");
  EXPECT_EQ(h.person->requests()[0].chats, std::vector<std::string>{"Ana"});
  h.person->answerOldest(ApprovalAnswer::allow(false));
  ASSERT_TRUE(finish(pending).ok);
  EXPECT_EQ(member(lastCall("download"), "path"), JSON((folder() / "a-b.pdf").string()));
}

// The default name contains part of the message id, which comes from outside, so separators and
// dots in an id must not change the directory.
TEST_F(EngineSaveMedia, AMessageIdCannotSteerTheFileOutOfTheChatsFolder) {
  for (const std::string id : {"../../../Outbox/x", "/etc/pwn", "..\\..\\x"}) {
    SCOPED_TRACE(id);
    auto photo = message(id, ana, ana, std::nullopt);
    photo.kind = "image";
    photo.media = media("image/jpeg", std::nullopt, {9});
    arrive({photo});
    answerDownload(folder() / "x", 1);
    ASSERT_TRUE(act("parlorix_save_media", {{"chat", anaRef}, {"message", id}}).ok);
    const fs::path target(*member(lastCall("download"), "path").stringValue());
    // Normalising first collapses any ".." in the requested path, so a climb out of the folder
    // would show up as a different parent. This works on the text alone; no file has to exist.
    EXPECT_EQ(target.lexically_normal().parent_path(), folder());
    EXPECT_TRUE(target.filename().string().starts_with("WhatsApp image "));
  }
}

// Neither file is on disk when the second save picks its name, so looking for existing files is
// not enough: a name has to count as taken from the moment a running save chooses it.
TEST_F(EngineSaveMedia, SavesRunningAtOnceTakeDifferentNames) {
  // Holding the downloads keeps the first save unfinished while the second one starts.
  h.whatsApp->hold("download");
  answerDownload(folder() / "x", 1);
  auto first = begin("parlorix_save_media", {{"chat", anaRef}, {"message", "3EB0C767AAAA"}});
  auto second = begin("parlorix_save_media", {{"chat", anaRef}, {"message", "3EB0C767AAAA"}});
  h.whatsApp->release("download");
  ASSERT_TRUE(finish(first).ok);
  ASSERT_TRUE(finish(second).ok);
  auto calls = h.whatsApp->calls();
  ASSERT_EQ(callsOf("download"), 2u);
  EXPECT_EQ(member(calls[calls.size() - 2].arguments, "path"),
            JSON((folder() / "WhatsApp image 3EB0C767.jpg").string()));
  EXPECT_EQ(member(calls.back().arguments, "path"),
            JSON((folder() / "WhatsApp image 3EB0C767 2.jpg").string()));
}

// A message from a hidden sender is answered just like one that does not exist, so the reply does
// not reveal it. The first three cases therefore share one wording.
TEST_F(EngineSaveMedia, Refusals) {
  h.store->setPersonRule(account, ben, PersonReach::hidden);
  // Hidden under the address the message arrived on, not the number it shows.
  h.store->setPersonRule(account, "77777@lid", PersonReach::hidden);
  // The revoke names D1 as its target. D1 is still a known message afterwards, but its media is no
  // longer offered, so the case expects noMedia and not messageUnknown.
  auto revoke = message("R1", ana, ana, std::nullopt, false, 2000);
  revoke.kind = "revoke";
  revoke.targetId = "D1";
  auto viaLID = message("L1", group, "15550009@s.whatsapp.net", std::nullopt);
  viaLID.rawSender = "77777@lid";
  viaLID.kind = "image";
  viaLID.media = media("image/jpeg", std::nullopt, {7});
  arrive({revoke, viaLID});
  struct Case {
    std::string chat;
    std::string message;
    ErrorCode code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {anaRef, "NONE", ErrorCode::messageUnknown, "No message NONE in " + anaRef + "."},
      {groupRef, "B1", ErrorCode::messageUnknown, "No message B1 in " + groupRef + "."},
      {groupRef, "L1", ErrorCode::messageUnknown, "No message L1 in " + groupRef + "."},
      {anaRef, "T1", ErrorCode::noMedia, std::string(meaning(ErrorCode::noMedia))},
      {anaRef, "D1", ErrorCode::noMedia, std::string(meaning(ErrorCode::noMedia))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectFailure(act("parlorix_save_media", {{"chat", c.chat}, {"message", c.message}}), c.code,
                  c.text);
  }
  EXPECT_EQ(callsOf("download"), 0u);

  // An expired download shares the noMedia code with a message that has no media, but carries its
  // own text and a hint on what to do.
  h.whatsApp->fail("download", WireError("media_expired", "gone"));
  auto expired = act("parlorix_save_media", {{"chat", anaRef}, {"message", "3EB0C767AAAA"}});
  expectFailure(expired, ErrorCode::noMedia, "WhatsApp no longer has this media.");
  EXPECT_EQ(expired.error->hint(), "Ask the sender to send it again.");
}

// ---- Every act ----

// An act on a chat needs reading it first: a chat kept to its name, or one
// the session cannot see, refuses every act before a card or the service.
class EveryAct : public ActFixture {
 protected:
  // Both messages start unread and every action is allowed, so in the test below only the chat's
  // reach can cause a refusal.
  EveryAct() {
    allowAll();
    auto photo = message("P1", ana, ana, std::nullopt);
    photo.kind = "image";
    photo.media = Wire::Message::Media{};
    photo.media->mimeType = "image/jpeg";
    photo.media->raw = {1, 2, 3};
    arrive({message("M1", ana, ana, std::string("Hi")), photo});
  }
};

TEST_F(EveryAct, OnAChatTheSessionMayNotReadIsRefusedBeforeACardOrTheService) {
  struct Tool {
    std::string name;
    hublet::JSONObject arguments;
  };
  // The arguments fit the stored messages, M1 for the reaction and P1 for the media, so no tool
  // can fail for another reason first.
  const std::vector<Tool> tools = {
      {"parlorix_send", {{"chat", anaRef}, {"text", "Hi"}}},
      {"parlorix_react", {{"chat", anaRef}, {"message", "M1"}, {"emoji", "👍"}}},
      {"parlorix_mark_read", {{"chat", anaRef}}},
      {"parlorix_save_media", {{"chat", anaRef}, {"message", "P1"}}},
      {"parlorix_suggest", {{"chat", anaRef}, {"text", "Say yes"}}},
  };
  struct Rule {
    std::string name;
    Reach reach;
    ErrorCode code;
    std::string message;
  };
  // The two reaches answer differently on purpose: listed admits the chat exists but not its
  // content, while hidden gives the same answer as an unknown reference.
  const std::vector<Rule> rules = {
      {"kept to its name", Reach::listed, ErrorCode::notReadable,
       "The person keeps " + anaRef + " to its name only."},
      {"hidden", Reach::hidden, ErrorCode::chatUnknown, "No chat " + anaRef + "."},
  };
  for (const auto& rule : rules) {
    h.store->setChatRule(account, ana, rule.reach);
    for (const auto& tool : tools) {
      SCOPED_TRACE(rule.name + ", " + tool.name);
      // Taken anew for each tool, so a stray call is reported under the tool that made it.
      const auto calls = h.whatsApp->calls().size();
      expectFailure(act(tool.name, tool.arguments), rule.code, rule.message);
      EXPECT_EQ(h.whatsApp->calls().size(), calls);
    }
  }
  // After two rules times five tools, ten refusals, nothing may have changed: no card, no draft
  // from parlorix_suggest, and both messages still unread.
  EXPECT_TRUE(h.person->requests().empty());
  EXPECT_FALSE(h.store->draft(account, ana));
  Store::MessageQuery unread;
  unread.chat = ana;
  unread.unreadOnly = true;
  EXPECT_EQ(h.store->messages(account, unread).size(), 2u);
}

}  // namespace
}  // namespace parlorix::testing
