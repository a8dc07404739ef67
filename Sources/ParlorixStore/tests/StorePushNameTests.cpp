/*
 * Checks that the newest push name of a sender or a chat, as the store reports it, is what a plain
 * query over the message table finds in the same file. earlier() runs those queries on the test's
 * own connection, now() asks the store, and the two pairs of maps must be equal. One test runs a
 * table of message batches, with optional refile and account deletion, each on an empty file. The
 * other alters a file by SQL to look like an earlier build's, then opens it and compares again.
 */
#include <filesystem>
#include <map>
#include <vector>

#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

const std::string lid = "777@lid";

// A message without a push name (nullopt) and one with an empty name are different inputs here,
// and the cases below use both.
Wire::Message named(std::string id, std::string chat, std::string sender, std::int64_t timestamp,
                    std::optional<std::string> pushName, bool fromMe = false) {
  auto m = text(std::move(id), std::move(chat), std::move(sender), timestamp, "x", fromMe);
  m.pushName = std::move(pushName);
  return m;
}

// The earlier build's queries over its partial indexes of the message table,
// made and rolled back in a transaction of the test's own connection, so
// that the store never sees them.
// The message rows in their numbered form, as every file has them once
// opened.
const char* const earlierIndexes =
    "CREATE INDEX idx_wa_message_sender_push ON wa_message (accountKey, senderKey, timestamp) "
    "WHERE pushName IS NOT NULL; "
    "CREATE INDEX idx_wa_message_chat_push ON wa_message (chatKey, timestamp) "
    "WHERE fromMe = 0 AND pushName IS NOT NULL;";
// SQLite uses a partial index only when the query implies the index's condition, hence the IS NOT
// NULL term. The order is by time alone, so for equal times the name returned depends on the index
// SQLite walks. ?1 is numbered because the account is needed twice.
const std::string earlierSender =
    "SELECT pushName FROM wa_message WHERE accountKey = " + messagekeys::accountKeyOf("?1") +
    " AND senderKey = " + messagekeys::senderKeyOf("?1", "?2") +
    " AND pushName IS NOT NULL\nORDER BY timestamp DESC LIMIT 1";
// Own messages are left out, so a chat never takes its name from the account's owner. The plain
// marks are bound as account, then chat, which fits as long as chatKeyOf writes its two arguments
// once each in that order.
const std::string earlierChat =
    "SELECT p.pushName FROM wa_message p WHERE p.chatKey = " + messagekeys::chatKeyOf("?", "?") +
    " AND p.fromMe = 0 AND p.pushName IS NOT NULL ORDER BY p.timestamp DESC LIMIT 1";

const std::vector<std::string> senders = {alice, bob, me, lid};
// A case that stores a chat not listed here would fail: the chat list loop in now() adds an entry
// for it that earlier() does not have.
const std::vector<std::string> chats = {group, alice, lid};

class StorePushNames : public StoreTest {
 protected:
  using Names = std::map<std::string, std::optional<std::string>>;

  // No row at all gives nullopt, the same answer that now() records for a chat that is not stored.
  static std::optional<std::string> first(Statement&& select) {
    if (!select.step()) return std::nullopt;
    return select.text(0);
  }

  // Per sender and per chat, what the earlier build answered on this file.
  std::pair<Names, Names> earlier(bool indexesPresent = false) {
    // The store has its own connection to this file, so a lock it holds is waited for instead of
    // failing at once.
    raw().setBusyTimeout(5000);
    Transaction transaction(raw(), Transaction::Mode::immediate);
    // CREATE INDEX fails on a name already in use, so a caller whose file has the indexes must
    // pass true.
    if (!indexesPresent) raw().execute(earlierIndexes);
    Names bySender, byChat;
    for (const auto& sender : senders)
      bySender[sender] = first(std::move(raw().prepare(earlierSender).with(account, sender)));
    for (const auto& chat : chats)
      byChat[chat] = first(std::move(raw().prepare(earlierChat).with(account, chat)));
    return {bySender, byChat};  // rolled back
  }

  std::pair<Names, Names> now() {
    Names bySender, byChat;
    for (const auto& sender : senders)
      bySender[sender] = store().lastPushName(account, sender);
    for (const auto& chat : chats) {
      auto row = store().chat(account, chat);
      byChat[chat] = row ? row->pushName : std::nullopt;
    }
    // The chat list reads the same names.
    for (const auto& row : store().chats(account))
      EXPECT_EQ(row.pushName, byChat[row.jid]) << row.jid;
    return {bySender, byChat};
  }

  // Both connections are closed before the files go. The -wal and -shm files go too, since SQLite
  // could otherwise take an old log for part of the new database. Removing a file that is not
  // there is no error.
  void startOver() {
    store_.reset();
    raw_.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path_ + suffix);
    reopen();
  }
};

// Each inner vector is one ingest call, so a case can tell order within a batch from order across
// batches. The refile comes after all batches and the deletion last.
struct Case {
  const char* name;
  std::vector<std::vector<Wire::Message>> batches;
  std::map<std::string, std::string> refile{};
  bool deleteAccount = false;
};

TEST_F(StorePushNames, NewestNamesAnswerAsTheMessageTableDid) {
  // Newer than E0 at 5, so its name must stay the answer after the edit at 20 and the revoke at
  // 30.
  auto edited = named("E1", group, alice, 10, "Alice");
  // No expected name is written down; the two answers are compared with each other. For equal
  // times, "Five" is the last stored at 10 and wins over "Four", while "Older" at 9 loses. For the
  // dropped LID copies, alice falls back from "Dropped" at 60 to "Kept" at 5, and the own sender
  // from "Me dropped" at 70 to "Me kept" at 4, which is newer than "Me older" at 3.
  const std::vector<Case> cases = {
      {"an older batch after a newer one",
       {{named("M1", group, alice, 20, "Alice")}, {named("M2", group, alice, 10, "Ally")}}},
      {"out of order within a batch",
       {{named("M1", group, alice, 20, "Alice"), named("M2", group, alice, 10, "Ally"),
         named("M3", group, alice, 15, "Al")}}},
      {"of one time, the later stored, within and across batches",
       {{named("M1", group, alice, 10, "One"), named("M2", group, alice, 10, "Two")},
        {named("M3", group, alice, 10, "Three")},
        {named("M4", group, alice, 10, "Four"), named("M5", group, alice, 10, "Five"),
         named("M6", group, alice, 9, "Older")}}},
      {"a message stored again keeps its first name",
       {{named("M1", group, alice, 10, "First")},
        {named("M1", group, alice, 99, "Again"), named("M1", group, alice, 10, "Again")}}},
      {"edits and deletes of the newest message leave its name",
       {{named("E0", group, alice, 5, "Old"), edited},
        {change("edit", "E1", group, alice, 20, "changed")},
        {change("revoke", "E1", group, alice, 30)},
        // A change parked before its message, applied when it comes.
        {change("edit", "P1", group, bob, 40, "early")},
        {named("P1", group, bob, 35, "Bob")}}},
      {"own messages name their sender, not the chat",
       {{named("M1", group, alice, 10, "Alice"), named("M2", group, me, 50, "Me", true),
         named("M3", alice, me, 60, "Me too", true)}}},
      {"an empty name is none",
       {{named("M1", group, alice, 10, "Alice")}, {named("M2", group, alice, 30, "")}}},
      {"a chat takes its newest received name",
       {{named("M1", group, alice, 20, "Alice"), named("M2", group, bob, 30, "Bob"),
         named("M3", group, alice, 25, std::nullopt)}}},
      {"a LID's names join its phone JID's",
       {{named("L1", lid, lid, 40, "Lid name"), named("P1", alice, alice, 30, "Phone name"),
         named("L2", lid, lid, 45, std::nullopt)}},
       {{lid, alice}}},
      {"the phone JID's newer name stays over the LID's",
       {{named("L1", lid, lid, 40, "Lid name"), named("P1", alice, alice, 50, "Phone name")}},
       {{lid, alice}}},
      {"a newest name on a dropped LID copy falls back to the one kept",
       // D exists in both chats: the phone chat's copy wins and the LID's,
       // the newest of both senders, goes.
       {{named("D", alice, alice, 5, "Kept"), named("D", lid, lid, 60, "Dropped"),
         named("K", alice, me, 4, "Me kept", true), named("D2", alice, me, 3, "Me older", true),
         named("D2", lid, me, 70, "Me dropped", true)}},
       {{lid, alice}}},
      {"a deleted account has none",
       {{named("M1", group, alice, 10, "Alice"), named("M2", alice, alice, 20, "Alice")}},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    for (const auto& batch : c.batches)
      store().ingest(account, batch, "history");
    if (!c.refile.empty()) store().refile(account, c.refile);
    if (c.deleteAccount) store().deleteAccount(account);
    // The transaction is rolled back when earlier() returns, so its indexes are gone before now()
    // asks the store.
    auto [sendersThen, chatsThen] = earlier();
    auto [sendersNow, chatsNow] = now();
    EXPECT_EQ(sendersNow, sendersThen);
    EXPECT_EQ(chatsNow, chatsThen);
  }
}

TEST_F(StorePushNames, AnEarlierBuildsFileUpgradesAndNamesTheSame) {
  // Without the tables (a build before them), and with them but opened and
  // written to by an earlier build since, which made its indexes again.
  for (bool tablesKept : {false, true}) {
    SCOPED_TRACE(tablesKept ? "tables kept" : "no tables");
    startOver();
    store().ingest(account,
                   {named("M1", group, alice, 10, "Alice"), named("M2", group, bob, 20, "Bob"),
                    named("M3", alice, alice, 30, "Alice")},
                   "history");
    store_.reset();
    if (!tablesKept) sql("DROP TABLE wa_sender_push; DROP TABLE wa_chat_push;");
    // Committed this time, so they are in the file when the store opens it again.
    sql(earlierIndexes);
    // The earlier build's own ingest: rows only, newer names among them.
    const auto key = accountKeyValue(account);
    const auto fromAlice = senderKeyValue(account, alice);
    // The senders get their numbers first, because the inserted rows refer to them. For alice, N1
    // at 40 makes the newest name "Alicia". In her own chat N2 ties with M3 at 30 and was stored
    // later. N3 at 50 is an own message, so it names its sender but not the group.
    sql(numberSender(account, alice) + numberSender(account, me) +
        "INSERT INTO wa_message (accountKey, chatKey, id, senderKey, pushName, fromMe, timestamp, "
        "kind) VALUES (" +
        key + ", " + chatKeyValue(account, group) + ", 'N1', " + fromAlice +
        ", 'Alicia', 0, 40, 'text'), (" + key + ", " + chatKeyValue(account, alice) + ", 'N2', " +
        fromAlice + ", 'Alicia', 0, 30, 'text'), (" + key + ", " + chatKeyValue(account, group) +
        ", 'N3', " + senderKeyValue(account, me) + ", 'Me', 1, 50, 'text')");
    // Must be read before reopening, because opening the file removes the indexes that this call
    // relies on.
    auto then = earlier(true);
    reopen();
    EXPECT_EQ(now(), then);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_wa_message_%_push'"),
              0);
    // The upgraded file goes on as any other, also across another opening.
    store().ingest(account, {named("N4", group, bob, 60, "Robert")}, "live");
    reopen();
    EXPECT_EQ(store().lastPushName(account, bob), "Robert");
    EXPECT_EQ(store().chat(account, group)->pushName, "Robert");
    EXPECT_EQ(store().lastPushName(account, alice), "Alicia");
  }
}

}  // namespace
}  // namespace parlorix::testing
