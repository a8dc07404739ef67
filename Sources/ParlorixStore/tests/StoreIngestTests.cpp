/*
 * Feeds hand-built wire messages to the store's ingest and checks the rows, chats, reactions and
 * parked changes that come out of it. Ordinary messages, edits, revocations and reactions travel
 * the same way, as a batch with an account and a source name; a change is applied to its target,
 * or parked until that arrives. Results are mostly read back through the store's own queries, and
 * straight from the tables where counts or raw columns matter. Calls inside a test build on the
 * rows left by earlier ones, so their order and their timestamps carry the meaning. The last tests
 * cover other calls that write the same rows: chat upserts, receipts and marking as read.
 */
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

using StoreIngest = StoreTest;

// Keeps the order of the returned messages, so a comparison checks both which ones came back and
// in what sequence.
std::vector<std::string> ids(const std::vector<Wire::Message>& messages) {
  std::vector<std::string> result;
  for (const auto& m : messages)
    result.push_back(m.id);
  return result;
}

// A message is known by its id within its chat: a second copy is neither stored, nor returned as
// new, nor allowed to overwrite the first.
TEST_F(StoreIngest, AMessageIsStoredOnceAndTheChatTimeNeverMovesBack) {
  auto first = store().ingest(account, {text("M1", alice, alice, 100, "hello")}, "live");
  EXPECT_EQ(ids(first), std::vector<std::string>{"M1"});
  store().ingest(account, {text("M2", alice, alice, 200, "later")}, "live");

  // Same id and chat as the stored M1 but another text, so any overwrite would show in the row
  // read below.
  auto again = text("M1", alice, alice, 100, "changed copy");
  EXPECT_TRUE(store().ingest(account, {again, text("M3", bob, bob, 50, "x")}, "history").size() ==
              1);
  auto row = *store().message(account, alice, "M1");
  EXPECT_EQ(row.text, "hello");
  EXPECT_FALSE(row.isRead);  // the history copy did not touch the live row
  // M2's time. The batch above brought alice's chat only a message of time 100, which must not
  // pull 200 back.
  EXPECT_EQ(store().chat(account, alice)->lastMessageAt, 200.0);
  // M1, M2 and M3: the repeated M1 added no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message"), 3);
}

// Only an incoming live message starts unread. My own messages get the status "sent", except from
// history, where the status stays null because nothing is known about delivery. A source with no
// rule of its own ("other") treats my message as live does.
TEST_F(StoreIngest, SourceDecidesReadFlagAndStatus) {
  struct Case {
    const char* source;
    bool fromMe;
    bool isRead;
    std::optional<std::string> status;
  } cases[] = {
      {"live", false, false, std::nullopt},   {"live", true, true, "sent"},
      {"history", false, true, std::nullopt}, {"history", true, true, std::nullopt},
      {"sent", false, true, std::nullopt},    {"sent", true, true, "sent"},
      {"other", true, true, "sent"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case: under a reused one the message would count as a duplicate, and the
    // first case's row would be compared again.
    std::string id = numbered("M", ++n);
    // The chat stays alice's in both directions; only the sender switches to me for an outgoing
    // message.
    store().ingest(account, {text(id, alice, c.fromMe ? me : alice, n, "x", c.fromMe)}, c.source);
    auto row = *store().message(account, alice, id);
    EXPECT_EQ(row.isRead, c.isRead) << c.source << " " << c.fromMe;
    EXPECT_EQ(row.status, c.status) << c.source << " " << c.fromMe;
  }
}

// An empty string and an absent value must end up the same in the database, as null, so that
// readers have one case to handle. Raw media bytes are the exception: there, empty and null mean
// different things.
TEST_F(StoreIngest, StoresFieldsWithAbsentAndEmptyTextsAsNull) {
  auto m = text("M1", alice, alice, 7, "");
  m.kind = "document";
  m.pushName = "";
  m.quotedId = "";
  m.rawSender = "77@lid";
  // Media is present but its raw bytes are left empty, which the check on mediaRaw below relies
  // on.
  m.media = Wire::Message::Media{};
  m.media->mimeType = "application/pdf";
  m.media->fileName = "";
  m.media->fileSize = 1234;
  auto plain = text("M2", alice, alice, 8, "Crème");
  plain.pushName = "Alice";
  store().ingest(account, {m, plain}, "live");

  auto row = *store().message(account, alice, "M1");
  EXPECT_EQ(row.text, std::nullopt);
  EXPECT_EQ(row.pushName, std::nullopt);
  EXPECT_EQ(row.quotedId, std::nullopt);
  EXPECT_EQ(row.fileName, std::nullopt);
  EXPECT_EQ(row.mimeType, "application/pdf");
  EXPECT_EQ(row.fileSize, 1234);
  EXPECT_EQ(row.width, std::nullopt);
  EXPECT_EQ(row.mediaRaw, Bytes{});  // present though empty: the message had media
  EXPECT_EQ(row.rawSender, "77@lid");
  EXPECT_EQ(row.timestamp, 7.0);

  auto other = *store().message(account, alice, "M2");
  // Null here against empty bytes for M1: this is how a row tells a message without media from one
  // whose media came without raw bytes.
  EXPECT_EQ(other.mediaRaw, std::nullopt);
  EXPECT_EQ(other.pushName, "Alice");
  // Found by its fold, which is made as search reads the text, not stored.
  auto found = store().messages(account, Store::MessageQuery{.text = std::string("CREME")});
  // An assertion that ends the test, since the next line reads the first element.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "M2");
  // Covers every row, M2 included, so the match above cannot have come from a stored fold.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE foldedText IS NOT NULL"), 0);

  // Empty addresses and media type are no values either: the message is
  // still addressed by its own chat and sender.
  auto blank = text("M3", alice, alice, 9, "x");
  blank.rawChat = "";
  blank.rawSender = "";
  blank.media = Wire::Message::Media{};
  blank.media->mimeType = "";
  store().ingest(account, {blank}, "live");
  auto third = *store().message(account, alice, "M3");
  EXPECT_EQ(third.rawChat, std::nullopt);
  EXPECT_EQ(third.rawSender, std::nullopt);
  EXPECT_EQ(third.mimeType, std::nullopt);
  // With rawChat and rawSender null, the wire address falls back to the stored chat and sender. An
  // empty string kept in the column would be taken for an address instead.
  EXPECT_EQ(third.wireChat(), alice);
  EXPECT_EQ(third.wireSender(), alice);
}

// The kinds keep the very texts older database files hold, and a kind this
// build does not know is an ordinary message that keeps its own text all the
// way through: stored, listed, filtered, never applied to another message.
TEST_F(StoreIngest, KindsKeepTheirStoredTextsAndAnUnknownKindKeepsItsOwn) {
  auto unknown = text("M1", alice, alice, 10, "caption");
  unknown.kind = "hologram";
  // Naming a target does not make a message a change. M2 comes in the same batch and must still
  // read "report" afterwards.
  unknown.targetId = "M2";
  auto document = text("M2", bob, bob, 20, "report");
  document.kind = "document";
  // M9 is not stored, so its edit is parked; that is the one pending row counted below.
  store().ingest(account, {document, unknown, change("edit", "M9", alice, alice, 30, "late")},
                 "live");

  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE kind = 'hologram' AND id = 'M1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE kind = 'document' AND id = 'M2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_pending_change WHERE kind = 'edit'"), 1);
  EXPECT_EQ(store().message(account, bob, "M2")->text, "report");

  auto row = *store().message(account, alice, "M1");
  // The two halves of a kind: value() folds a foreign text into unknown, while name() still gives
  // the text itself.
  EXPECT_EQ(row.kind.value(), MessageKind::unknown);
  EXPECT_EQ(row.kind.name(), "hologram");
  // A message of an unknown kind counts as the chat's latest like any other.
  EXPECT_EQ(store().chat(account, alice)->lastKind, MessageKind::fromText("hologram"));
  EXPECT_EQ(store().message(account, bob, "M2")->kind, MessageKind::document);

  // The filter compares the kind's own text. "hologram" finds M1 and "holo" finds nothing, so
  // unknown kinds are neither lumped together nor matched by prefix.
  auto found = store().messages(account, {.kinds = std::vector{MessageKind::fromText("hologram")}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "M1");
  EXPECT_TRUE(
      store().messages(account, {.kinds = std::vector{MessageKind::fromText("holo")}}).empty());
}

// A change can overtake its message. It then returns nothing new, waits in wa_pending_change, and
// is applied in the same ingest that stores the message.
TEST_F(StoreIngest, AnEarlyEditIsParkedAndAppliedWhenItsMessageArrives) {
  EXPECT_TRUE(
      store().ingest(account, {change("edit", "M1", alice, alice, 20, "Édité")}, "live").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_pending_change"), 1);
  auto fresh = store().ingest(account, {text("M1", alice, alice, 10, "original")}, "live");
  ASSERT_EQ(ids(fresh), std::vector<std::string>{"M1"});
  EXPECT_EQ(fresh[0].text, "original");  // returned as received
  auto row = *store().message(account, alice, "M1");
  EXPECT_EQ(row.text, "Édité");
  EXPECT_TRUE(row.isEdited);
  // Search must follow the edit: the new text is found, accents and case folded, and the old one
  // no longer is.
  EXPECT_EQ(store().messages(account, Store::MessageQuery{.text = std::string("edite")}).size(),
            1u);
  EXPECT_TRUE(
      store().messages(account, Store::MessageQuery{.text = std::string("original")}).empty());
  // The parked row is used up, so it cannot be applied a second time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_pending_change"), 0);
}

// The time of a change decides, not its arrival: the edit of time 20 comes after the one of time
// 30 and must not replace it.
TEST_F(StoreIngest, AParkedChangeKeepsTheNewestOfItsKind) {
  store().ingest(account, {change("edit", "M1", alice, alice, 30, "newest")}, "live");
  store().ingest(account, {change("edit", "M1", alice, alice, 20, "older")}, "live");
  store().ingest(account, {text("M1", alice, alice, 10, "original")}, "live");
  EXPECT_EQ(store().message(account, alice, "M1")->text, "newest");
}

TEST_F(StoreIngest, AnEarlyRevocationStoresTheMessageDeleted) {
  store().ingest(account, {change("revoke", "M1", alice, alice, 20)}, "live");
  auto m = text("M1", alice, alice, 10, "secret");
  m.kind = "image";
  m.media = Wire::Message::Media{};
  m.media->fileName = "a.jpg";
  m.media->raw = {1, 2, 3};
  // Still reported as a new message, though it is stored already emptied.
  EXPECT_EQ(store().ingest(account, {m}, "live").size(), 1u);
  auto row = *store().message(account, alice, "M1");
  EXPECT_TRUE(row.isDeleted);
  // A live incoming message would start unread; a deleted one is stored as read.
  EXPECT_TRUE(row.isRead);
  EXPECT_EQ(row.text, std::nullopt);
  // Null rather than empty bytes: the row no longer shows that there was media, although the
  // message brought three bytes.
  EXPECT_EQ(row.mediaRaw, std::nullopt);
  EXPECT_EQ(row.fileName, std::nullopt);
}

TEST_F(StoreIngest, ParkedEditAndRevocationReplayInTimeOrder) {
  // The edit after the revocation comes too late: a deleted message is not
  // edited.
  store().ingest(account,
                 {change("edit", "M1", alice, alice, 30, "too late"),
                  change("revoke", "M1", alice, alice, 20)},
                 "live");
  // Both changes wait, one of each kind, and are replayed by time: the revocation of time 20
  // first, then the edit of time 30, which finds the message deleted and does nothing. In order of
  // arrival the edit would have met a message not yet deleted.
  store().ingest(account, {text("M1", alice, alice, 10, "original")}, "live");
  auto row = *store().message(account, alice, "M1");
  EXPECT_TRUE(row.isDeleted);
  EXPECT_FALSE(row.isEdited);
  EXPECT_EQ(row.text, std::nullopt);
}

// An empty text in an edit is a real change, not a missing value: the text becomes null and the
// message still counts as edited.
TEST_F(StoreIngest, AnEditWithEmptyTextClearsTheText) {
  store().ingest(account, {text("M1", alice, alice, 10, "original")}, "live");
  store().ingest(account, {change("edit", "M1", alice, alice, 20, "")}, "live");
  auto row = *store().message(account, alice, "M1");
  EXPECT_EQ(row.text, std::nullopt);
  EXPECT_TRUE(row.isEdited);
  EXPECT_TRUE(
      store().messages(account, Store::MessageQuery{.text = std::string("original")}).empty());
}

TEST_F(StoreIngest, ARevocationClearsTheMessageAndDeletesItsMediaText) {
  auto voice = text("M1", alice, alice, 10, "");
  voice.kind = "voice";
  voice.media = Wire::Message::Media{};
  voice.media->raw = {9};
  store().ingest(account, {voice}, "live");
  store().saveMediaText(account, alice, "M1", Store::MediaTextKind::transcript, "call me", "en-US",
                        std::nullopt);
  // Makes sure the transcript was there, so its absence further down is the work of the
  // revocation.
  ASSERT_TRUE(store().mediaText(account, alice, "M1"));

  store().ingest(account, {change("revoke", "M1", alice, alice, 20)}, "live");
  auto row = *store().message(account, alice, "M1");
  EXPECT_TRUE(row.isDeleted);
  EXPECT_EQ(row.mediaRaw, std::nullopt);
  EXPECT_EQ(store().mediaText(account, alice, "M1"), std::nullopt);
  // The transcript was what made the message findable by these words; a deleted message must not
  // turn up through it.
  EXPECT_TRUE(store().messages(account, {.text = "call me"}).empty());
}

// Who may change a stored message: only its author, in its own chat; in a
// group anyone may delete it (admins delete others' messages).
TEST_F(StoreIngest, ChangesApplyOnlyFromTheAuthorInTheSameChat) {
  // Each message is of time 1 and the changes below of time 5 or 6, so a refusal never comes from
  // a change being too old. The group has two messages to keep the refused edit and the accepted
  // revocation apart.
  store().ingest(
      account,
      {text("A1", alice, alice, 1, "alice's"), text("G1", group, alice, 1, "in group"),
       text("G2", group, alice, 1, "in group too"), text("O1", alice, me, 1, "mine", true)},
      "live");
  struct Case {
    const char* what;
    Wire::Message change;
    const char* target;
    const char* chat;
    bool changed;
  } cases[] = {
      {"edit by someone else", change("edit", "A1", alice, bob, 5, "forged"), "A1", alice.c_str(),
       false},
      {"edit from another chat", change("edit", "A1", bob, alice, 5, "elsewhere"), "A1",
       alice.c_str(), false},
      {"revoke by someone else in a one-to-one chat", change("revoke", "A1", alice, bob, 5), "A1",
       alice.c_str(), false},
      {"edit by someone else in a group", change("edit", "G1", group, bob, 5, "forged"), "G1",
       group.c_str(), false},
      {"revoke by someone else in a group", change("revoke", "G2", group, bob, 5), "G2",
       group.c_str(), true},
      {"edit of my message from my other device",
       change("edit", "O1", alice, me, 5, "mine, fixed", true), "O1", alice.c_str(), true},
      {"edit of my message by the other party", change("edit", "O1", alice, alice, 6, "forged"),
       "O1", alice.c_str(), false},
  };
  // The cases share the stored rows and run in order. The two on O1 depend on it: my own edit of
  // time 5 goes through, then alice's newer one of time 6 must leave it alone.
  for (const auto& c : cases) {
    auto before = *store().message(account, c.chat, c.target);
    store().ingest(account, {c.change}, "live");
    auto after = *store().message(account, c.chat, c.target);
    // Compares the whole row, so a refused change may not alter even a flag.
    EXPECT_EQ(after != before, c.changed) << c.what;
  }
  EXPECT_EQ(store().message(account, alice, "O1")->text, "mine, fixed");
}

// A sender can be known by a phone address and by a LID. The row keeps both, as sender and
// rawSender, and a change from either counts as the author's.
TEST_F(StoreIngest, AnAuthorMatchesUnderEitherOfItsAddresses) {
  auto m = text("M1", alice, alice, 1, "hi");
  m.rawSender = "42@lid";
  store().ingest(account, {m}, "live");
  auto edit = change("edit", "M1", "42@lid", "42@lid", 5, "edited");
  edit.isGroup = false;
  store().ingest(account, {edit}, "live");
  EXPECT_EQ(store().message(account, alice, "M1")->text, "hi");  // another chat address

  // The sender is the same LID as before but the chat is now alice's, where M1 is stored, and so
  // the edit applies.
  auto viaLid = change("edit", "M1", alice, "42@lid", 6, "edited");
  store().ingest(account, {viaLid}, "live");
  EXPECT_EQ(store().message(account, alice, "M1")->text, "edited");
}

TEST_F(StoreIngest, AParkedChangeFromSomeoneElseIsDroppedWhenTheMessageArrives) {
  store().ingest(account, {change("edit", "M1", alice, bob, 20, "forged")}, "live");
  store().ingest(account, {text("M1", alice, alice, 10, "original")}, "live");
  EXPECT_EQ(store().message(account, alice, "M1")->text, "original");
  // The author is checked only once the message is there to compare with. A change that fails the
  // check is removed, not left waiting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_pending_change"), 0);

  // One parked for a message of the same id in another chat keeps waiting.
  store().ingest(account, {change("revoke", "M2", bob, bob, 20)}, "live");
  store().ingest(account, {text("M2", alice, alice, 10, "alice's")}, "live");
  EXPECT_FALSE(store().message(account, alice, "M2")->isDeleted);
  // Ids are unique only within a chat: alice's M2 and bob's M2 are two rows, and the parked
  // revocation belongs to the second.
  store().ingest(account, {text("M2", bob, bob, 11, "bob's")}, "live");
  EXPECT_TRUE(store().message(account, bob, "M2")->isDeleted);
}

TEST_F(StoreIngest, ReactionsKeepTheNewestAndNeedNoStoredMessage) {
  // Each reaction is ingested alone and must return nothing, since a reaction is never a new
  // message.
  auto react = [&](const std::string& sender, std::int64_t time, std::optional<std::string> emoji) {
    auto m = change("reaction", "M1", alice, sender, time, std::move(emoji));
    EXPECT_TRUE(store().ingest(account, {m}, "live").empty());
  };
  react(bob, 10, "👍");          // the message itself is not stored
  react(bob, 5, "😡");           // older: ignored
  react(bob, 8, std::nullopt);  // a withdrawal older than the reaction
  // Bob has one reaction per message, and only a newer time replaces it. Of times 10, 5 and 8 the
  // first stands, and the late withdrawal of time 8 is ignored too.
  auto reactions = store().reactions(account, alice, {"M1"});
  ASSERT_EQ(reactions["M1"].size(), 1u);
  EXPECT_EQ(reactions["M1"][0].emoji, "👍");

  react(alice, 11, "❤️");
  // An empty emoji takes a reaction back just as an absent one does. Time 12 is past bob's 10, so
  // this one counts and only alice's remains.
  react(bob, 12, "");  // withdrawn
  reactions = store().reactions(account, alice, {"M1"});
  ASSERT_EQ(reactions["M1"].size(), 1u);
  EXPECT_EQ(reactions["M1"][0].sender, alice);
}

// A chat report may leave out what it does not know, and that must not erase what is stored. Its
// unread count can mark messages unread but never read.
TEST_F(StoreIngest, UpsertChatsKeepsWhatIsNotReportedAndOnlyMarksUnread) {
  Wire::Chat chat{alice, "Alice", false, std::nullopt, true};
  store().upsertChats(account, {chat});
  // An empty name counts as not reported, and so does an absent archive mark; both earlier values
  // stay.
  store().upsertChats(account, {Wire::Chat{alice, "", false, std::nullopt, std::nullopt}});
  auto row = *store().chat(account, alice);
  EXPECT_EQ(row.name, "Alice");
  EXPECT_TRUE(row.archived);
  EXPECT_EQ(row.lastMessageAt, std::nullopt);

  // False is a reported value, unlike an absent one, and does clear the mark.
  store().upsertChats(account, {Wire::Chat{alice, std::nullopt, false, std::nullopt, false}});
  EXPECT_FALSE(store().chat(account, alice)->archived);

  std::vector<Wire::Message> batch;
  for (int i = 1; i <= 5; ++i)
    batch.push_back(text(numbered("U", i), bob, bob, i, "x"));
  // The newest message in the chat is mine, to show that the unread count passes over it: a count
  // of two marks U5 and U4, not U6.
  batch.push_back(text("U6", bob, me, 6, "mine", true));
  store().ingest(account, batch, "history");  // all read
  store().upsertChats(account, {Wire::Chat{bob, std::nullopt, false, 0, std::nullopt}});
  EXPECT_EQ(store().chat(account, bob)->unreadCount, 0);
  store().upsertChats(account, {Wire::Chat{bob, std::nullopt, false, 2, std::nullopt}});
  EXPECT_EQ(store().chat(account, bob)->unreadCount, 2);
  EXPECT_FALSE(store().message(account, bob, "U5")->isRead);
  EXPECT_FALSE(store().message(account, bob, "U4")->isRead);
  EXPECT_TRUE(store().message(account, bob, "U3")->isRead);

  // Five unread and a count of two: nothing becomes read.
  store().upsertChats(account, {Wire::Chat{bob, std::nullopt, false, 5, std::nullopt}});
  // A lower count than the unread rows already there is no news of reading. The five stay unread
  // until a read receipt or markRead says otherwise.
  store().upsertChats(account, {Wire::Chat{bob, std::nullopt, false, 2, std::nullopt}});
  EXPECT_EQ(store().chat(account, bob)->unreadCount, 5);
}

TEST_F(StoreIngest, ABatchTouchesEachChatWithItsNewestTimeAndAddsOnlyNewChats) {
  const std::string other = "15550004@s.whatsapp.net";
  // Overrides a message's own group flag, so that the first message of a chat can disagree with
  // the later ones and show whose flag the new row takes.
  auto firstSays = [](Wire::Message m, bool isGroup) {
    m.isGroup = isGroup;
    return m;
  };
  struct Expected {
    std::string jid;
    std::optional<std::string> name;
    bool isGroup;
    bool archived;
    std::optional<double> lastMessageAt;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Wire::Message>> batches;
    std::vector<Expected> chats;
    std::int64_t added;  // moves of the account's chat count
  };
  // The first case puts its newest time, 50, between 30 and 40, so taking the first or the last
  // message's time would fail.
  const std::vector<Case> cases = {
      {"a new chat takes its first message's group flag and its newest time",
       {{firstSays(text("M1", group, alice, 30, "x"), false), text("M2", group, bob, 50, "x"),
         text("M3", group, alice, 40, "x"), text("M4", alice, alice, 7, "x")}},
       {{group, std::nullopt, false, false, 50.0}, {alice, std::nullopt, false, false, 7.0}},
       2},
      {"a listed chat without a time takes one and keeps its name and archive mark",
       {{text("M1", other, other, 20, "x"), text("M2", other, other, 10, "x")}},
       {{other, "Other", false, true, 20.0}},
       0},
      {"an older batch, or a copy of a stored message, leaves a newer time",
       {{text("M1", bob, bob, 100, "x")},
        {text("M2", bob, bob, 50, "x"), text("M1", bob, bob, 100, "x")},
        {text("M3", bob, bob, 100, "x")}},
       {{bob, std::nullopt, false, false, 100.0}},
       1},
      {"a later batch moves the time on",
       {{text("M1", bob, bob, 100, "x")}, {text("M2", bob, bob, 150, "x")}},
       {{bob, std::nullopt, false, false, 150.0}},
       1},
      {"changes and reactions alone add no chat",
       {{change("edit", "Z1", bob, bob, 10, "y"), change("revoke", "Z2", bob, bob, 11)}},
       {},
       0},
  };
  // Reads the version counter kept for the account's chats, 0 if it has none yet. It is expected
  // to move once for each chat added and not when only a chat's time changes.
  auto chatCount = [&] {
    auto select =
        raw().prepare("SELECT version FROM rx_row_version WHERE name = 'wa_chat' AND account = ?");
    select.with(account);
    return select.step() ? select.int64(0) : 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the chats and messages of the case before, which uses the same ids; leftover copies
    // would be skipped as duplicates.
    store().deleteAccount(account);
    store().upsertChats(account, {Wire::Chat{other, "Other", false, std::nullopt, true}});
    // Taken after the listed chat is put in, so that adding it is not part of the difference.
    auto before = chatCount();
    for (const auto& batch : c.batches)
      store().ingest(account, batch, "history");
    EXPECT_EQ(chatCount() - before, c.added);
    // Counts the real rows beside the counter, leaving out the listed chat, so that a wrong
    // counter and a wrong row cannot hide each other.
    std::size_t stored = 0;
    for (const auto& row : store().chats(account)) {
      if (row.jid != other) ++stored;
    }
    EXPECT_EQ(stored, c.added);
    for (const auto& want : c.chats) {
      SCOPED_TRACE(want.jid);
      auto row = store().chat(account, want.jid);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->name, want.name);
      EXPECT_EQ(row->isGroup, want.isGroup);
      EXPECT_EQ(row->archived, want.archived);
      EXPECT_EQ(row->lastMessageAt, want.lastMessageAt);
    }
  }
}

// The ingest reaches a chat it touched before by the row it found it in;
// once that chat is gone and another chat holds the same row, a message of
// the first must not move the second's time.
TEST_F(StoreIngest, AChatGoneWhoseRowAnotherNowHoldsIsTouchedByItsOwnKey) {
  // Lets the ingest find bob's chat once, so it has a row to remember.
  store().ingest(account, {text("M1", bob, bob, 100, "x")}, "history");
  auto rowOf = [&](const std::string& jid) {
    auto select = raw().prepare("SELECT rowid FROM wa_chat WHERE account = ? AND jid = ?");
    select.with(account, jid);
    return select.step() ? select.int64(0) : 0;
  };
  const auto bobRow = rowOf(bob);
  store().deleteAccount(account);
  store().upsertChats(account, {Wire::Chat{alice, "Alice", false, std::nullopt, false}});
  // SQLite gives an emptied table's next row the first rowid again.
  ASSERT_EQ(rowOf(alice), bobRow);

  // Bob's time of 200 is above alice's 150 on purpose: written to the remembered row, which is now
  // alice's, it would win and show in her chat.
  store().ingest(account, {text("M2", bob, bob, 200, "x"), text("M3", alice, alice, 150, "x")},
                 "history");
  // A further batch, to check that the chat bob was given anew is the one reached from then on.
  store().ingest(account, {text("M4", bob, bob, 300, "x")}, "history");
  auto aliceChat = store().chat(account, alice);
  ASSERT_TRUE(aliceChat);
  EXPECT_EQ(aliceChat->lastMessageAt, std::optional<double>(150.0));
  EXPECT_EQ(aliceChat->name, std::optional<std::string>("Alice"));
  auto bobChat = store().chat(account, bob);
  ASSERT_TRUE(bobChat);
  EXPECT_EQ(bobChat->lastMessageAt, std::optional<double>(300.0));
  // Bob's deleted chat was made again as a row of its own, beside alice's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_chat"), 2);
}

// The order is sent, delivered, read, played, with no status below them all. An empty receipt type
// stands for delivered; "sender", "retry" and "read-self" leave the status as it is.
TEST_F(StoreIngest, ReceiptStatusOnlyMovesUp) {
  struct Case {
    std::optional<std::string> before;
    const char* type;
    std::optional<std::string> after;
  } cases[] = {
      {"sent", "", "delivered"},
      {std::nullopt, "", "delivered"},
      {"read", "", "read"},
      {"delivered", "read", "read"},
      {"played", "read", "played"},
      {"read", "played", "played"},
      {"sent", "sender", "sent"},
      {"sent", "retry", "sent"},
      {"delivered", "read-self", "delivered"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = numbered("S", ++n);
    store().ingest(account, {text(id, alice, me, n, "x", true)}, "history");
    // Writes the starting status straight into the row, since ingest alone could not produce
    // "read" or "played". An absent value is bound as null.
    auto update = raw().prepare("UPDATE wa_message SET status = ? WHERE id = ?");
    update.with(c.before, id).run();
    store().applyReceipt(account, {id}, c.type, false);
    EXPECT_EQ(store().message(account, alice, id)->status, c.after)
        << c.before.value_or("none") << " + '" << c.type << "'";
  }
}

TEST_F(StoreIngest, OwnReadReceiptsAndMarkReadAffectOnlyIncomingUnread) {
  store().ingest(account,
                 {text("A1", alice, alice, 1, "x"), text("A2", alice, alice, 2, "x"),
                  text("A3", alice, alice, 3, "x"), text("B1", bob, bob, 1, "x")},
                 "live");
  store().applyReceipt(account, {"B1"}, "read-self", true);
  EXPECT_TRUE(store().message(account, bob, "B1")->isRead);
  // Of my own receipts only a reading one marks messages read; "delivered" leaves A3 unread.
  store().applyReceipt(account, {"A3"}, "delivered", true);
  EXPECT_FALSE(store().message(account, alice, "A3")->isRead);

  // The result counts the rows that changed: A1 and A2. B1 is in another chat and already read,
  // and the unknown id is passed over without an error.
  EXPECT_EQ(store().markRead(account, alice, {"A1", "A2", "B1", "nope"}), 2);
  EXPECT_EQ(store().markRead(account, alice, {"A1"}), 0);
  // An empty list means no messages, not the whole chat, which is why A3 is still the one unread
  // below.
  EXPECT_EQ(store().markRead(account, alice, {}), 0);
  EXPECT_EQ(store().chat(account, alice)->unreadCount, 1);
}

}  // namespace
}  // namespace parlorix::testing
