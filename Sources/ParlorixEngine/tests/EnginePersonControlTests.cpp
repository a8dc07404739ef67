/*
 * Calls the engine methods behind the person's own actions and checks their effects in the calls
 * WhatsApp received, the store, the engine's handles, its revision and the published snapshots.
 * Actions on WhatsApp change local state after the service has answered, so a failure leaves
 * drafts and read marks as they were. Changes to reach rules raise the revision, while handing
 * over a session or setting the idle limit publishes a snapshot without raising it. Several tests
 * make the store fail on purpose to show that memory and disk stay in agreement.
 */
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <sqlite3.h>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/tests/PersonSideFixture.hpp"
#include "ParlorixEngine/tests/support/RenameTable.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using testing::PersonSideFixture;

// Builds the service's answer to a successful send. Id, chat and time appear both outside and in
// the nested message, and the send test later finds that id in the store.
JSON sendResult(const std::string& chat, const std::string& id, std::int64_t at) {
  return JSON::object({{"account", "15550001"},
                       {"chat", chat},
                       {"id", id},
                       {"timestamp", at},
                       {"message", JSON::object({{"id", id},
                                                 {"chat", chat},
                                                 {"sender", "15550001@s.whatsapp.net"},
                                                 {"fromMe", true},
                                                 {"isGroup", false},
                                                 {"timestamp", at},
                                                 {"kind", "text"},
                                                 {"text", "Sent"}})}});
}

// Passes when the operation throws a ParlorixError with this code and the standard text for it.
// Returning normally is a failure, and an exception of another type is not caught here, so it
// fails the test as well.
template <class F>
void expectCode(F operation, ErrorCode code) {
  try {
    operation();
    ADD_FAILURE() << "no failure";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.code(), code) << error.message();
    EXPECT_EQ(error.message(), meaning(code));
  }
}

class EnginePersonControl : public PersonSideFixture {};

// ---- Acting on WhatsApp ----

TEST_F(EnginePersonControl, SendQuotesAStoredMessageAndDropsTheSuggestion) {
  hold("connected");
  // The caller passes just the id "q1"; the sender and text of the quote are taken from this
  // stored message.
  store({message("q1", ana, "15550002@s.whatsapp.net", "Dinner?", 100)});
  h.store->setDraft(account, ana, std::string("Yes!"), std::string("Claude"), std::string("h1"));
  h.whatsApp->answer("send_text", sendResult(ana, "s1", 200));
  const ChatKey chat(account, ana);

  // The text sent differs from the draft "Yes!", so the draft is dropped because something was
  // sent to the chat, not because the texts match.
  h.run(engine->sendAsPerson(chat, std::string("Yes"), std::nullopt, std::string("q1")));
  auto sent = h.whatsApp->calls().back();
  EXPECT_EQ(sent.method, "send_text");
  EXPECT_EQ(sent.arguments,
            JSON::object({{"account", "15550001"},
                          {"to", ana},
                          {"text", "Yes"},
                          {"replyTo", JSON::object({{"id", "q1"},
                                                    {"sender", "15550002@s.whatsapp.net"},
                                                    {"text", "Dinner?"}})}}));
  EXPECT_TRUE(h.store->message(account, ana, "s1"));
  EXPECT_FALSE(h.store->draft(account, ana));
  // Delivery counts the stored message, the send itself once more.
  EXPECT_EQ(engine->revision(), 2);

  // An id that is not stored sends without a quote.
  h.run(engine->sendAsPerson(chat, std::nullopt, std::nullopt, std::string("missing")));
  // A missing text is sent as an empty string, while a missing quote leaves the replyTo field out
  // altogether.
  EXPECT_EQ(h.whatsApp->calls().back().arguments,
            JSON::object({{"account", "15550001"}, {"to", ana}, {"text", ""}}));
}

TEST_F(EnginePersonControl, SendWithAFileSendsMedia) {
  hold("connected");
  // Replaces the step that inspects the file, so the path need not exist on disk. What it returns
  // supplies the kind, MIME type and file name of the request below.
  engine->acts().describeFile = [](std::string path,
                                   bool asDocument) -> asio::awaitable<OutgoingFile> {
    EXPECT_FALSE(asDocument);
    co_return OutgoingFile{MessageKind::image, path, "photo.jpg", "image/jpeg", 1000};
  };
  h.whatsApp->answer("send_media", sendResult(ana, "s1", 200));
  h.run(engine->sendAsPerson(ChatKey(account, ana), std::string("Look"),
                             std::string("/data/photo.jpg"), std::nullopt));
  // With a file the text travels as the caption, and there is no text field.
  EXPECT_EQ(h.whatsApp->calls().back().arguments, JSON::object({{"account", "15550001"},
                                                                {"to", ana},
                                                                {"path", "/data/photo.jpg"},
                                                                {"kind", "image"},
                                                                {"mimeType", "image/jpeg"},
                                                                {"fileName", "photo.jpg"},
                                                                {"caption", "Look"}}));
}

TEST_F(EnginePersonControl, ServiceFailuresStopBeforeAnythingChanges) {
  hold("connected");
  h.store->setDraft(account, ana, std::string("Yes!"), std::nullopt, std::nullopt);
  h.whatsApp->fail("send_text", WireError("not_connected", "offline"));
  // The service's error reaches the caller unchanged, as a WireError.
  EXPECT_THROW(h.run(engine->sendAsPerson(ChatKey(account, ana), std::string("Yes"), std::nullopt,
                                          std::nullopt)),
               WireError);
  // The draft survives, and nothing is counted or published, because the failure came before the
  // local changes.
  EXPECT_TRUE(h.store->draft(account, ana));
  EXPECT_EQ(engine->revision(), 0);
  EXPECT_TRUE(h.snapshots.empty());
}

TEST_F(EnginePersonControl, SendingAndReactingNeedALinkedAccount) {
  store({message("q1", ana, ana, "Dinner?", 100)});
  const ChatKey chat(account, ana);
  // No account state has been set yet, which counts as not linked. A logged-out account gets a
  // different code below.
  expectCode(
      [&] { h.run(engine->sendAsPerson(chat, std::string("x"), std::nullopt, std::nullopt)); },
      ErrorCode::notLinked);
  hold("logged_out");
  expectCode([&] { h.run(engine->reactAsPerson(chat, "q1", "👍")); }, ErrorCode::signedOut);
  // Both attempts were refused before a request went out.
  EXPECT_TRUE(h.whatsApp->methods().empty());
}

TEST_F(EnginePersonControl, MarkReadSendsOneCallPerRawChatThenMarksTheStore) {
  hold("connected");
  // This message is stored in Ana's chat but came in under another raw address. The service must
  // be told the raw one, so a single chat can need several calls.
  auto viaLid = message("m1", ana, "77@lid", "Hi", 100);
  viaLid.rawChat = "77@lid";
  auto direct = message("m2", ana, ana, "Again", 101);
  // The person's own message must not be reported as read; it appears in neither call below.
  auto own = message("m3", ana, "15550001@s.whatsapp.net", "Mine", 102, true);
  store({viaLid, direct, own});
  h.whatsApp->answer("mark_read", JSON(hublet::JSONObject()));

  h.run(engine->markReadAsPerson(ChatKey(account, ana)));
  auto calls = h.whatsApp->calls();
  // Three stored messages give two calls: m1 and m2 have different raw chats, and m3 is left out.
  ASSERT_EQ(calls.size(), 2u);
  // Newest first: the direct message's chat comes first.
  EXPECT_EQ(
      calls[0].arguments,
      JSON::object({{"account", "15550001"},
                    {"chat", ana},
                    {"messages", JSON::array({JSON::object({{"id", "m2"}, {"sender", ana}})})}}));
  EXPECT_EQ(calls[1].arguments,
            JSON::object(
                {{"account", "15550001"},
                 {"chat", "77@lid"},
                 {"messages", JSON::array({JSON::object({{"id", "m1"}, {"sender", "77@lid"}})})}}));
  // The store is marked under the chat's key, so the message that came in under 77@lid is covered
  // too.
  EXPECT_TRUE(h.store->message(account, ana, "m1")->isRead);
  // Two calls to the service still count as one change.
  EXPECT_EQ(engine->revision(), 1);

  // Nothing unread: nothing sent, stored or published.
  h.snapshots.clear();
  // The first run left nothing unread, so this one ends without a call and without a snapshot.
  h.run(engine->markReadAsPerson(ChatKey(account, ana)));
  EXPECT_EQ(h.whatsApp->calls().size(), 2u);
  EXPECT_TRUE(h.snapshots.empty());
}

TEST_F(EnginePersonControl, MarkReadOfASignedOutAccountMarksOnlyTheStore) {
  // Unlike sending, marking as read does not fail for a signed-out account; it skips the service
  // and goes on to the store.
  hold("logged_out");
  store({message("m1", ana, ana, "Hi", 100)});
  h.run(engine->markReadAsPerson(ChatKey(account, ana)));
  EXPECT_TRUE(h.whatsApp->methods().empty());
  EXPECT_TRUE(h.store->message(account, ana, "m1")->isRead);
}

TEST_F(EnginePersonControl, AFailedMarkReadLeavesTheStoreUnread) {
  hold("connected");
  store({message("m1", ana, ana, "Hi", 100)});
  h.whatsApp->fail("mark_read", WireError("not_connected", "offline"));
  // The service is asked first. Marking the store first would leave the message read here while
  // WhatsApp still had it unread.
  EXPECT_THROW(h.run(engine->markReadAsPerson(ChatKey(account, ana))), WireError);
  EXPECT_FALSE(h.store->message(account, ana, "m1")->isRead);
  EXPECT_EQ(engine->revision(), 0);
}

TEST_F(EnginePersonControl, ReactSendsTheMessagesAddressesAndTheEmojiUnchanged) {
  hold("connected");
  auto own = message("m1", ana, "15550001@s.whatsapp.net", "Mine", 100, true);
  // The reaction must go to this raw address and not to the chat key the caller used.
  own.rawChat = "77@lid";
  store({own});
  h.whatsApp->answer("react", sendResult(ana, "r1", 101));
  // An empty emoji is passed on as it is, neither refused nor left out.
  h.run(engine->reactAsPerson(ChatKey(account, ana), "m1", ""));
  EXPECT_EQ(h.whatsApp->calls().back().arguments,
            JSON::object({{"account", "15550001"},
                          {"chat", "77@lid"},
                          {"sender", "15550001@s.whatsapp.net"},
                          {"id", "m1"},
                          {"emoji", ""},
                          {"fromMe", true}}));
  EXPECT_TRUE(h.snapshots.empty());
  // The sender and raw chat come from the stored message, so an id that is not stored cannot be
  // reacted to.
  expectCode([&] { h.run(engine->reactAsPerson(ChatKey(account, ana), "nope", "👍")); },
             ErrorCode::messageUnknown);
}

TEST_F(EnginePersonControl, SaveMediaNeedsAStoredMediaReference) {
  auto photo = message("p1", ana, ana, std::nullopt, 100, false, "image");
  photo.media = Wire::Message::Media{};
  // These three bytes travel as base64: 01 02 03 becomes "AQID" in the request below.
  photo.media->raw = {1, 2, 3};
  // The copy has the same media as p1, so the revoke that targets p2 is what makes the two differ.
  auto gone = photo;
  gone.id = "p2";
  auto revoke = message("x", ana, ana, std::nullopt, 101, false, "revoke");
  revoke.targetId = "p2";
  store({photo, gone, message("t1", ana, ana, "text", 102), revoke});
  const ChatKey chat(account, ana);
  // A revoked photo, a plain text and an id that is not stored all end with the same error.
  for (const char* id : {"p2", "t1", "missing"}) {
    SCOPED_TRACE(id);
    expectCode([&] { h.run(engine->saveMediaAsPerson(chat, id, "/tmp/out.jpg")); },
               ErrorCode::noMedia);
  }
  // The service may save under another name than the one asked for. The caller must get the path
  // from this answer, not its own argument.
  h.whatsApp->answer("download", JSON::object({{"path", "/tmp/out (1).jpg"}}));
  // No linked account is needed.
  EXPECT_EQ(h.run(engine->saveMediaAsPerson(chat, "p1", "/tmp/out.jpg")),
            std::filesystem::path("/tmp/out (1).jpg"));
  EXPECT_EQ(h.whatsApp->calls().back().arguments,
            JSON::object({{"account", "15550001"}, {"raw", "AQID"}, {"path", "/tmp/out.jpg"}}));
}

// ---- Rules ----

TEST_F(EnginePersonControl, RuleChangesRaiseTheRevision) {
  // The defaults are compared as a whole after being read back, so the fields not set here must
  // survive as well.
  PrivacyDefaults defaults;
  defaults.chatReach = Reach::readable;
  h.run(engine->setPrivacyDefaults(defaults));
  EXPECT_EQ(h.run(engine->privacyDefaults()), defaults);
  h.run(engine->setChatReach(ChatKey(account, ana), Reach::hidden));
  EXPECT_EQ(h.store->chatRule(account, ana), Reach::hidden);
  // Passing no reach removes the chat's own rule; it does not store a rule with some default
  // value.
  h.run(engine->setChatReach(ChatKey(account, ana), std::nullopt));
  EXPECT_FALSE(h.store->chatRule(account, ana));
  h.run(engine->setPersonReach(ChatKey(account, ben), PersonReach::hidden));
  EXPECT_EQ(h.store->personRule(account, ben), PersonReach::hidden);
  // Setting the defaults, setting and clearing the chat rule, and setting the person rule make
  // four changes. Reading the defaults in between adds none.
  EXPECT_EQ(engine->revision(), 4);
  EXPECT_EQ(h.snapshots.size(), 4u);
}

// ---- Session handles ----

TEST_F(EnginePersonControl, HandOverMakesNumberedSessionsOfThePerson) {
  auto first = h.run(engine->handOver(std::string("  Plan dinner \n"), std::nullopt));
  // No purpose and an empty list of chats: the purpose must stay unset, and the list must come
  // back empty.
  auto second = h.run(engine->handOver(std::nullopt, std::vector<ChatKey>{}));
  EXPECT_TRUE(HandleToken::isWellFormed(first));
  // Handles are kept under the digest of the token, not the token itself. Both lookups come after
  // the second handover, so the references are not held across an insertion.
  const auto& one = engine->handles().at(HandleToken::digest(first));
  const auto& two = engine->handles().at(HandleToken::digest(second));
  EXPECT_EQ(one.id, "h1");
  EXPECT_EQ(one.purpose, "Plan dinner");
  EXPECT_TRUE(one.madeByPerson);
  // A handle that has not been used yet counts its creation as its last use.
  EXPECT_EQ(one.lastUsed, one.createdAt);
  EXPECT_LT(std::chrono::system_clock::now() - one.createdAt, std::chrono::minutes(1));
  EXPECT_EQ(two.id, "h2");
  EXPECT_FALSE(two.purpose);
  EXPECT_EQ(two.limitedTo, std::vector<ChatKey>{});
  EXPECT_EQ(h.store->handles<HandleRecord>().size(), 2u);
  // New sessions are published, one snapshot each, but leave the revision alone.
  EXPECT_EQ(engine->revision(), 0);
  EXPECT_EQ(h.snapshots.size(), 2u);
}

TEST_F(EnginePersonControl, RenameTrimsAndKeepsEightyCharacters) {
  // Makes the handle that is renamed as "h1" below.
  session();
  // "é" written as e and a combining accent: one character, two code points.
  std::string accented;
  for (int i = 0; i < 100; ++i)
    accented += "e\u0301";
  std::string expected;
  // Eighty characters are 160 code points here. A cut after 80 code points would keep just 40 of
  // the letters.
  for (int i = 0; i < 80; ++i)
    expected += "e\u0301";
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  // The blank name comes last, when a name is already stored, so it shows that blanks clear the
  // name instead of storing an empty one.
  const std::vector<Case> cases = {
      {"  Dinner  ", std::string("Dinner")},
      {std::string(100, 'x'), std::string(80, 'x')},
      {accented, expected},
      {"   \n", std::nullopt},
  };
  for (const auto& c : cases) {
    h.run(engine->renameHandle("h1", c.name));
    // Memory and store are compared in each round, since a rename has to reach both.
    EXPECT_EQ(engine->handles().begin()->second.name, c.stored);
    EXPECT_EQ(h.store->handles<HandleRecord>().at(0).second.name, c.stored);
  }
  h.snapshots.clear();
  // An unknown handle is passed over: no exception and no snapshot.
  h.run(engine->renameHandle("h9", "Nobody"));
  EXPECT_TRUE(h.snapshots.empty());
}

TEST_F(EnginePersonControl, HandleRulesAndAllowedChats) {
  // In this fixture session() gives the value the handles are keyed by, so it is used for lookups
  // without another digest step.
  auto digest = session();
  h.run(engine->setHandleRule("h1", Action::send, ActionRule::allow));
  EXPECT_EQ(engine->handles().at(digest).rules.at(Action::send), ActionRule::allow);
  // Clearing a rule erases its entry, so the map is empty again.
  h.run(engine->setHandleRule("h1", Action::send, std::nullopt));
  EXPECT_TRUE(engine->handles().at(digest).rules.empty());

  // Ana and the group become stored chats. The third address allowed below is left out of the
  // store on purpose.
  h.store->upsertChats(account, {Wire::Chat{ana}, Wire::Chat{group, "Family", true}});
  {
    // As an approval leaves it: two chats allowed, one of them not listed.
    HandleRecord record = engine->handles().at(digest);
    record.allowedChats = {ChatKey(account, group), ChatKey(account, "gone@s.whatsapp.net"),
                           ChatKey(account, ana)};
    // The record is a copy, so it outlives the closed handle. It is saved before the engine is
    // made again, because a new engine takes its handles from the store.
    h.run(engine->closeHandle("h1"));
    h.store->saveHandle(digest, record.id, record);
    engine = h.makeEngine<Engine>();
  }
  auto allowed = h.run(engine->allowedChats("h1"));
  // Three chats are allowed, but the one the store does not know is left out of the answer.
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed[0].name, "Family");
  EXPECT_EQ(allowed[1].key, ChatKey(account, ana));
  EXPECT_TRUE(h.run(engine->allowedChats("h7")).empty());

  h.run(engine->revokeChat("h1", ChatKey(account, group)));
  // Three less the group leaves two. The chat the store does not know still counts, as it is
  // hidden from the list but not removed from the record.
  EXPECT_EQ(engine->handles().at(digest).allowedChats.size(), 2u);
  // Revoking a chat never allowed still stores and publishes.
  h.snapshots.clear();
  h.run(engine->revokeChat("h1", ChatKey(account, ben)));
  EXPECT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.store->handles<HandleRecord>().at(0).second.allowedChats.size(), 2u);

  // Closing removes the handle from memory and store alike, so a new engine would not bring it
  // back.
  h.run(engine->closeHandle("h1"));
  EXPECT_TRUE(engine->handles().empty());
  EXPECT_TRUE(h.store->handles<HandleRecord>().empty());
}

TEST_F(EnginePersonControl, ARuleOrTakeBackTheStoreRefusesIsReportedAndNotApplied) {
  // The database has to be a file, because a second connection opens it below. The engine is made
  // again so that it works on the new store.
  const auto path = (h.root / "data" / "parlorix.db").string();
  h.store = std::make_shared<Store>(path, h.clock.function());
  engine = h.makeEngine<Engine>();
  auto digest = session();
  {
    // As an approval leaves it: two chats allowed.
    HandleRecord record = engine->handles().at(digest);
    record.allowedChats = {ChatKey(account, ana), ChatKey(account, group)};
    h.store->saveHandle(digest, record.id, record);
    engine = h.makeEngine<Engine>();
  }
  ASSERT_EQ(engine->handles().at(digest).allowedChats.size(), 2u);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // From here on inserts into the handle table are aborted, while reads still work. The trigger
    // comes after the handle was saved, so just the later changes are refused.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON rx_handle "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    // The trigger is part of the database, so it stays in force after this connection is closed.
    sqlite3_close(db);
  }
  h.snapshots.clear();
  // The error must reach the caller; its type is left open.
  EXPECT_ANY_THROW(h.run(engine->setHandleRule("h1", Action::send, ActionRule::allow)));
  EXPECT_ANY_THROW(h.run(engine->revokeChat("h1", ChatKey(account, ana))));
  // Neither change may show in memory, or the person would see a rule that is gone after a
  // restart.
  EXPECT_TRUE(engine->handles().at(digest).rules.empty());
  EXPECT_EQ(engine->handles().at(digest).allowedChats.size(), 2u);
  EXPECT_TRUE(h.snapshots.empty());
  // What a restart would read agrees with what the person sees.
  EXPECT_EQ(h.store->handles<HandleRecord>().at(0).second.allowedChats.size(), 2u);
}

// ---- All agents ----

TEST_F(EnginePersonControl, PausingDeclinesWaitingCardsAndTellsEverySession) {
  // The first session asks for permission and waits; the second makes no call and shows what
  // sessions not involved are told.
  auto token = h.run(engine->handOver(std::string("Asks"), std::nullopt));
  auto other = session();
  // Shared between the test and the detached coroutine, which has no other way to hand its result
  // back.
  struct Call {
    bool done = false;
    std::optional<Envelope> result;
  };
  auto call = std::make_shared<Call>();
  // The engine, the result and the token are captured by value. Captures live in the lambda and
  // not in the coroutine frame, and moving it into co_spawn keeps them alive while it runs.
  auto ask = [engine = engine, call, token]() -> asio::awaitable<void> {
    auto arguments =
        JSON::object({{"session", token}, {"action", "send"}, {"rule", "allow"}, {"reason", "r"}});
    auto result =
        co_await engine->call("parlorix_permission", std::move(arguments), std::string("Claude"));
    call->result.emplace(std::move(result));
    // Set after the result, because the test reads the result as soon as this is true.
    call->done = true;
  };
  boost::asio::co_spawn(h.io, std::move(ask), boost::asio::detached);
  // Runs the call up to the point where it waits for the person. Running it to its end is not
  // possible before something answers the card.
  h.drain();
  ASSERT_EQ(h.person->waitingCount(), 1u) << (call->result ? call->result->summary : "");

  h.run(engine->setPaused(true));
  // The pause itself has to settle the waiting call; no one answers the card in this test.
  h.runUntil([&] { return call->done; });
  ASSERT_TRUE(call->result->error);
  EXPECT_EQ(call->result->error->code(), ErrorCode::denied);
  EXPECT_TRUE(engine->paused());
  // One withdrawal that names no handle, not one for each session.
  EXPECT_EQ(h.person->withdrawnHandles(), std::vector<std::optional<std::string>>{std::nullopt});
  auto events = engine->sessions().queued(other);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "paused");
  EXPECT_TRUE(events[0].fields.isEmpty());

  h.run(engine->setPaused(false));
  EXPECT_FALSE(engine->paused());
  // Resuming adds neither an event nor a withdrawal. The one event is still the earlier "paused",
  // as reading the queue did not empty it.
  EXPECT_EQ(engine->sessions().queued(other).size(), 1u);
  EXPECT_EQ(h.person->withdrawnHandles().size(), 1u);
}

TEST_F(EnginePersonControl, IdleLimitIsKeptAndStored) {
  h.run(engine->setIdleLimit(IdleLimit::week));
  EXPECT_EQ(engine->currentIdleLimit(), IdleLimit::week);
  EXPECT_EQ(h.store->setting<IdleLimit>("idleLimit"), IdleLimit::week);
  EXPECT_EQ(h.snapshots.size(), 1u);
  // The new limit is published once but does not count as a revision.
  EXPECT_EQ(engine->revision(), 0);
}

// A store on disk whose handle table a second connection takes away, so
// that storing a handle fails.
class HandOverOnDisk : public PersonSideFixture {
 protected:
  // Replaces the store the base fixture set up, then makes the engine again on top of it. The path
  // is kept so that rename() can reach the same file.
  HandOverOnDisk() {
    path = (h.root / "data" / "parlorix.db").string();
    h.store = std::make_shared<Store>(path, h.clock.function());
    engine = h.makeEngine<Engine>();
  }
  void rename(const std::string& from, const std::string& to) {
    testing::renameTable(path, from, to);
  }
  std::string path;
};

TEST_F(HandOverOnDisk, AHandleThatCannotBeStoredIsNotHandedOver) {
  // With its table gone, the new handle cannot be saved.
  rename("rx_handle", "rx_handle_away");
  EXPECT_ANY_THROW(h.run(engine->handOver(std::string("Trip"), std::nullopt)));
  // The caller gets an exception instead of a token, and memory holds no handle that the store
  // lacks.
  EXPECT_TRUE(engine->handles().empty());
  EXPECT_TRUE(h.snapshots.empty());
  // The same engine goes on once the table is back. One handle in memory and one in the store show
  // that the failed attempt left nothing behind.
  rename("rx_handle_away", "rx_handle");
  auto token = h.run(engine->handOver(std::string("Trip"), std::nullopt));
  EXPECT_EQ(engine->handles().size(), 1u);
  EXPECT_EQ(h.store->handles<HandleRecord>().size(), 1u);
  EXPECT_TRUE(engine->handles().count(HandleToken::digest(token)));
}

}  // namespace
}  // namespace parlorix
