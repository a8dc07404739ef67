#include "ParlorixStore/MessageKeys.hpp"

#include <set>
#include <vector>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix::messagekeys {

namespace {

// The numbers, never reused (AUTOINCREMENT): a number once given names
// only its own chat, whatever was deleted since.
const char* const keysSchema = R"sql(
CREATE TABLE wa_account_key (
  key INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL UNIQUE
);
CREATE TABLE wa_chat_key (
  key INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  UNIQUE (account, jid)
);
)sql";

// Each sender of an account numbered once, as its chats are.
const char* const senderKeysSchema = R"sql(
CREATE TABLE wa_sender_key (
  key INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  UNIQUE (account, jid)
);
)sql";

// The columns every layout of the message table shares after its keys.
#define PARLORIX_MESSAGE_COLUMNS              \
  "  rawChat TEXT,\n"                         \
  "  rawSender TEXT,\n"                       \
  "  pushName TEXT,\n"                        \
  "  fromMe BOOLEAN NOT NULL,\n"              \
  "  timestamp DOUBLE NOT NULL,\n"            \
  "  kind TEXT NOT NULL,\n"                   \
  "  text TEXT,\n"                            \
  "  foldedText TEXT,\n"                      \
  "  quotedId TEXT,\n"                        \
  "  mimeType TEXT,\n"                        \
  "  fileName TEXT,\n"                        \
  "  fileSize INTEGER,\n"                     \
  "  seconds INTEGER,\n"                      \
  "  width INTEGER,\n"                        \
  "  height INTEGER,\n"                       \
  "  mediaRaw BLOB,\n"                        \
  "  isEdited BOOLEAN NOT NULL DEFAULT 0,\n"  \
  "  isDeleted BOOLEAN NOT NULL DEFAULT 0,\n" \
  "  isRead BOOLEAN NOT NULL DEFAULT 1,\n"    \
  "  status TEXT\n"

// The same columns as a list, for the copies.
#define PARLORIX_MESSAGE_COLUMN_LIST                                                      \
  "rawChat, rawSender, pushName, fromMe, timestamp, kind, text, foldedText, quotedId, "   \
  "mimeType, fileName, fileSize, seconds, width, height, mediaRaw, isEdited, isDeleted, " \
  "isRead, status"

// The message table with numbered accounts and chats and the sender's text,
// as the first move leaves it. Each table is filled before its indexes are
// made, so that each index is written in order rather than grown row by row.
const char* const chatKeyedTable =
    "CREATE TABLE wa_message (\n  accountKey INTEGER NOT NULL,\n  chatKey INTEGER NOT NULL,\n"
    "  id TEXT NOT NULL,\n  sender TEXT NOT NULL,\n" PARLORIX_MESSAGE_COLUMNS ");";

// Its indexes: a message by its chat and id (unique), a chat's messages by
// time, an account's by time, and a message by its id anywhere in the
// account.
const char* const chatKeyedIndexes = R"sql(
CREATE UNIQUE INDEX idx_wa_message_key ON wa_message (chatKey, id);
CREATE INDEX idx_wa_message_chat_time ON wa_message (chatKey, timestamp);
CREATE INDEX idx_wa_message_time ON wa_message (accountKey, timestamp);
CREATE INDEX idx_wa_message_id ON wa_message (accountKey, id);
)sql";

// The table as this build keeps it: the sender numbered too.
const char* const senderKeyedTable =
    "CREATE TABLE wa_message (\n  accountKey INTEGER NOT NULL,\n  chatKey INTEGER NOT NULL,\n"
    "  id TEXT NOT NULL,\n  senderKey INTEGER NOT NULL,\n" PARLORIX_MESSAGE_COLUMNS ");";

// A message by its id and chat (unique: a chat's number names its account,
// so this is the same constraint as a chat's ids being unique) serves both
// the lookups of one chat's message and those of an id anywhere in the
// account (changes and receipts, whose chat may be another form of the same
// address), which check each row of the id for its account: an id is in one
// chat or a few. The statements of the second kind write `+accountKey`, so
// that SQLite does not walk the account's time index for a list of ids.
const char* const senderKeyedIndexes = R"sql(
CREATE UNIQUE INDEX idx_wa_message_key ON wa_message (id, chatKey);
CREATE INDEX idx_wa_message_chat_time ON wa_message (chatKey, timestamp);
CREATE INDEX idx_wa_message_time ON wa_message (accountKey, timestamp);
)sql";

// The old tables, once renamed; present only while a move is under way.
constexpr const char* textTable = "wa_message_texts";
constexpr const char* senderTextTable = "wa_message_senders";

bool exists(Connection& db, const char* name) {
  return db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(name).step();
}

bool recorded(Connection& db, const char* identifier) {
  return db.prepare("SELECT 1 FROM migrations WHERE identifier = ?").with(identifier).step();
}

// The triggers and indexes on the message table, which would else move with
// it when renamed or keep their names: each is made again for the new table
// by the move's end or by the opening.
void dropDependents(Connection& db) {
  std::vector<std::string> drops;
  {
    auto select = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE tbl_name = 'wa_message' "
        "AND type IN ('trigger', 'index') AND sql IS NOT NULL");
    while (select.step())
      drops.push_back("DROP " + select.text(0) + " \"" + select.text(1) + "\";");
  }
  for (const auto& drop : drops)
    db.execute(drop);
}

// First step of the move to numbered accounts and chats: the text table
// renamed, the numbers of every account and chat it holds, and the empty
// numbered table.
void beginChatKeys(Connection& db) {
  // An earlier build's push-name indexes mean its messages may be missing
  // from the push-name tables: without the tables the opening fills them
  // again, as it would have on finding the indexes.
  bool refillPushNames =
      exists(db, "idx_wa_message_sender_push") || exists(db, "idx_wa_message_chat_push");
  dropDependents(db);
  if (refillPushNames) {
    db.execute("DROP TABLE IF EXISTS wa_sender_push; DROP TABLE IF EXISTS wa_chat_push;");
  }
  db.execute(std::string("ALTER TABLE wa_message RENAME TO ") + textTable);
  db.execute(keysSchema);
  db.execute(std::string("INSERT INTO wa_account_key (account) SELECT DISTINCT account FROM ") +
             textTable + " ORDER BY account");
  db.execute(std::string("INSERT INTO wa_chat_key (account, jid) SELECT DISTINCT account, chat "
                         "FROM ") +
             textTable + " ORDER BY account, chat");
  db.execute(chatKeyedTable);
}

// First step of the move to numbered senders: the table renamed, every
// sender of each account numbered, the empty table.
void beginSenderKeys(Connection& db) {
  dropDependents(db);
  db.execute(std::string("ALTER TABLE wa_message RENAME TO ") + senderTextTable);
  db.execute(senderKeysSchema);
  db.execute(std::string("INSERT INTO wa_sender_key (account, jid) SELECT DISTINCT a.account, "
                         "m.sender FROM ") +
             senderTextTable + " m JOIN wa_account_key a ON a.key = m.accountKey ORDER BY 1, 2");
  db.execute(senderKeyedTable);
}

// One move: its first step, its copy of rows after the rowid `?1`, at most
// `?2` of them, in rowid order (the old table's alias is `m`), and its last.
struct Move {
  const char* identifier;
  const char* oldTable;
  void (*begin)(Connection&);
  std::string copy;
  const char* indexes;
};

// The stored fold is not copied: this build folds texts as it reads them.
const Move chatKeys{
    migrationIdentifier, textTable, beginChatKeys,
    std::string("INSERT INTO wa_message (rowid, accountKey, chatKey, id, "
                "sender, " PARLORIX_MESSAGE_COLUMN_LIST
                ") SELECT m.rowid, a.key, c.key, m.id, m.sender, m.rawChat, m.rawSender, "
                "m.pushName, m.fromMe, m.timestamp, m.kind, m.text, NULL, m.quotedId, "
                "m.mimeType, m.fileName, m.fileSize, m.seconds, m.width, m.height, m.mediaRaw, "
                "m.isEdited, m.isDeleted, m.isRead, m.status FROM ") +
        textTable +
        " m CROSS JOIN wa_account_key a CROSS JOIN wa_chat_key c "
        "WHERE m.rowid > ?1 AND a.account = m.account AND c.account = m.account "
        "AND c.jid = m.chat ORDER BY m.rowid LIMIT ?2",
    chatKeyedIndexes};

const Move senderKeys{senderMigrationIdentifier, senderTextTable, beginSenderKeys,
                      std::string("INSERT INTO wa_message (rowid, accountKey, chatKey, id, "
                                  "senderKey, " PARLORIX_MESSAGE_COLUMN_LIST
                                  ") SELECT m.rowid, m.accountKey, m.chatKey, m.id, "
                                  "s.key, " PARLORIX_MESSAGE_COLUMN_LIST " FROM ") +
                          senderTextTable +
                          " m CROSS JOIN wa_account_key a CROSS JOIN wa_sender_key s "
                          "WHERE m.rowid > ?1 AND a.key = m.accountKey AND s.account = a.account "
                          "AND s.jid = m.sender ORDER BY m.rowid LIMIT ?2",
                      senderKeyedIndexes};

// One step of rows, after the last one copied; false when none was left.
bool copy(Connection& db, const Move& move, std::int64_t rows) {
  Transaction transaction(db, Transaction::Mode::immediate);
  auto last = db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM wa_message");
  last.step();
  const auto after = last.int64(0);
  last.reset();
  db.prepare(move.copy).with(after, rows).run();
  const bool any = db.changes() > 0;
  transaction.commit();
  // The log holds what the step wrote until a checkpoint folds it: folded
  // at each step, it stays the size of one step whatever the file's.
  if (any) db.execute("PRAGMA wal_checkpoint(PASSIVE)");
  return any;
}

// Last step: the new table's indexes, the old table gone, the move
// recorded.
void finish(Connection& db, const Move& move) {
  Transaction transaction(db, Transaction::Mode::immediate);
  db.execute(move.indexes);
  db.execute(std::string("DROP TABLE ") + move.oldTable);
  db.prepare("INSERT INTO migrations (identifier) VALUES (?)").with(move.identifier).run();
  transaction.commit();
}

// Runs `move` from where it stands, counting its committed steps on from
// `done`.
void run(Connection& db, const Move& move, const Steps& steps, int& done) {
  if (recorded(db, move.identifier)) return;
  auto stepped = [&] {
    ++done;
    if (steps.afterStep) steps.afterStep(done);
  };
  if (!exists(db, move.oldTable)) {
    Transaction transaction(db, Transaction::Mode::immediate);
    move.begin(db);
    transaction.commit();
    stepped();
  }
  while (copy(db, move, steps.rowsPerStep))
    stepped();
  finish(db, move);
  stepped();
}

}  // namespace

std::string accountKeyOf(std::string_view account) {
  return "(SELECT key FROM wa_account_key WHERE account = " + std::string(account) + ")";
}

std::string chatKeyOf(std::string_view account, std::string_view jid) {
  return "(SELECT key FROM wa_chat_key WHERE account = " + std::string(account) +
         " AND jid = " + std::string(jid) + ")";
}

std::string chatJidOf(std::string_view chatKey) {
  return "(SELECT jid FROM wa_chat_key WHERE key = " + std::string(chatKey) + ")";
}

std::string senderKeyOf(std::string_view account, std::string_view jid) {
  return "(SELECT key FROM wa_sender_key WHERE account = " + std::string(account) +
         " AND jid = " + std::string(jid) + ")";
}

std::string senderJidOf(std::string_view senderKey) {
  return "(SELECT jid FROM wa_sender_key WHERE key = " + std::string(senderKey) + ")";
}

Numbering::Numbering(Connection& db, Kept& kept, const std::string& account)
    : db_(db), name_(account), kept_(kept.accounts_[account]) {}

std::int64_t Numbering::account() {
  if (account_) return *account_;
  if (kept_.key) return *(account_ = kept_.key);
  auto find = db_.prepare("SELECT key FROM wa_account_key WHERE account = ?");
  if (find.with(Borrowed{name_}).step()) {
    account_ = find.int64(0);
    kept_.key = account_;
    return *account_;
  }
  find.reset();
  db_.prepare("INSERT INTO wa_account_key (account) VALUES (?)").with(Borrowed{name_}).run();
  return *(account_ = db_.lastInsertRowid());
}

std::int64_t Numbering::chat(const std::string& jid) {
  return number("wa_chat_key", kept_.chats, addedChats_, jid);
}

std::int64_t Numbering::sender(const std::string& jid) {
  return number("wa_sender_key", kept_.senders, addedSenders_, jid);
}

std::int64_t Numbering::number(const char* table, Numbers& kept, Numbers& added,
                               const std::string& jid) {
  if (auto found = kept.find(jid); found != kept.end()) return found->second;
  if (auto found = added.find(jid); found != added.end()) return found->second;
  auto find =
      db_.prepare(std::string("SELECT key FROM ") + table + " WHERE account = ? AND jid = ?");
  if (find.with(Borrowed{name_}, Borrowed{jid}).step()) {
    const auto key = find.int64(0);
    find.reset();
    if (kept.size() >= Kept::bound) kept.clear();
    kept.emplace(jid, key);
    return key;
  }
  find.reset();
  db_.prepare(std::string("INSERT INTO ") + table + " (account, jid) VALUES (?, ?)")
      .with(Borrowed{name_}, Borrowed{jid})
      .run();
  const auto key = db_.lastInsertRowid();
  added.emplace(jid, key);
  return key;
}

void migrate(Connection& connection, const Steps& steps) {
  int done = 0;
  run(connection, chatKeys, steps, done);
  run(connection, senderKeys, steps, done);
}

}  // namespace parlorix::messagekeys
