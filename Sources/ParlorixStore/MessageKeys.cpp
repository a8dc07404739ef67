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

// The message table as it is filled: its indexes come once its rows are in,
// so that each is written in order rather than grown row by row.
const char* const keyedTable = R"sql(
CREATE TABLE wa_message (
  accountKey INTEGER NOT NULL,
  chatKey INTEGER NOT NULL,
  id TEXT NOT NULL,
  sender TEXT NOT NULL,
  rawChat TEXT,
  rawSender TEXT,
  pushName TEXT,
  fromMe BOOLEAN NOT NULL,
  timestamp DOUBLE NOT NULL,
  kind TEXT NOT NULL,
  text TEXT,
  foldedText TEXT,
  quotedId TEXT,
  mimeType TEXT,
  fileName TEXT,
  fileSize INTEGER,
  seconds INTEGER,
  width INTEGER,
  height INTEGER,
  mediaRaw BLOB,
  isEdited BOOLEAN NOT NULL DEFAULT 0,
  isDeleted BOOLEAN NOT NULL DEFAULT 0,
  isRead BOOLEAN NOT NULL DEFAULT 1,
  status TEXT
);
)sql";

// What the store's statements look rows up by: a message by its chat and
// id (unique), a chat's messages by time, an account's by time, and a
// message by its id anywhere in the account (changes and receipts, whose
// chat may be another form of the same address).
const char* const keyedIndexes = R"sql(
CREATE UNIQUE INDEX idx_wa_message_key ON wa_message (chatKey, id);
CREATE INDEX idx_wa_message_chat_time ON wa_message (chatKey, timestamp);
CREATE INDEX idx_wa_message_time ON wa_message (accountKey, timestamp);
CREATE INDEX idx_wa_message_id ON wa_message (accountKey, id);
)sql";

// The table with the texts, once renamed; present only while a move is
// under way.
constexpr const char* textTable = "wa_message_texts";

bool exists(Connection& db, const char* name) {
  return db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(name).step();
}

bool recorded(Connection& db) {
  return db.prepare("SELECT 1 FROM migrations WHERE identifier = ?")
      .with(migrationIdentifier)
      .step();
}

// First step: the text table renamed, without the triggers and indexes
// that would else move with it or keep its names (each is made again for
// the numbered table by the opening), the numbers of every account and
// chat it holds, and the empty numbered table.
void begin(Connection& db) {
  Transaction transaction(db, Transaction::Mode::immediate);
  std::vector<std::string> drops;
  {
    auto select = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE tbl_name = 'wa_message' "
        "AND type IN ('trigger', 'index') AND sql IS NOT NULL");
    while (select.step())
      drops.push_back("DROP " + select.text(0) + " \"" + select.text(1) + "\";");
  }
  // An earlier build's push-name indexes mean its messages may be missing
  // from the push-name tables: without the tables the opening fills them
  // again, as it would have on finding the indexes.
  bool refillPushNames =
      exists(db, "idx_wa_message_sender_push") || exists(db, "idx_wa_message_chat_push");
  for (const auto& drop : drops)
    db.execute(drop);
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
  db.execute(keyedTable);
  transaction.commit();
}

// One step of rows, after the last one copied; false when none was left.
// The stored fold is not copied: this build folds texts as it reads them.
bool copy(Connection& db, std::int64_t rows) {
  Transaction transaction(db, Transaction::Mode::immediate);
  auto last = db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM wa_message");
  last.step();
  const auto after = last.int64(0);
  last.reset();
  db.prepare(
        std::string(
            "INSERT INTO wa_message (rowid, accountKey, chatKey, id, sender, rawChat, rawSender, "
            "pushName, fromMe, timestamp, kind, text, foldedText, quotedId, mimeType, fileName, "
            "fileSize, seconds, width, height, mediaRaw, isEdited, isDeleted, isRead, status) "
            "SELECT m.rowid, a.key, c.key, m.id, m.sender, m.rawChat, m.rawSender, m.pushName, "
            "m.fromMe, m.timestamp, m.kind, m.text, NULL, m.quotedId, m.mimeType, m.fileName, "
            "m.fileSize, m.seconds, m.width, m.height, m.mediaRaw, m.isEdited, m.isDeleted, "
            "m.isRead, m.status FROM ") +
        textTable +
        " m CROSS JOIN wa_account_key a CROSS JOIN wa_chat_key c "
        "WHERE m.rowid > ?1 AND a.account = m.account AND c.account = m.account "
        "AND c.jid = m.chat ORDER BY m.rowid LIMIT ?2")
      .with(after, rows)
      .run();
  const bool any = db.changes() > 0;
  transaction.commit();
  // The log holds what the step wrote until a checkpoint folds it: folded
  // at each step, it stays the size of one step whatever the file's.
  if (any) db.execute("PRAGMA wal_checkpoint(PASSIVE)");
  return any;
}

// Last step: the numbered table's indexes, the text table gone, the move
// recorded.
void finish(Connection& db) {
  Transaction transaction(db, Transaction::Mode::immediate);
  db.execute(keyedIndexes);
  db.execute(std::string("DROP TABLE ") + textTable);
  db.prepare("INSERT INTO migrations (identifier) VALUES (?)").with(migrationIdentifier).run();
  transaction.commit();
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
  if (auto found = kept_.chats.find(jid); found != kept_.chats.end()) return found->second;
  if (auto found = added_.find(jid); found != added_.end()) return found->second;
  auto find = db_.prepare("SELECT key FROM wa_chat_key WHERE account = ? AND jid = ?");
  if (find.with(Borrowed{name_}, Borrowed{jid}).step()) {
    const auto key = find.int64(0);
    find.reset();
    if (kept_.chats.size() >= Kept::bound) kept_.chats.clear();
    kept_.chats.emplace(jid, key);
    return key;
  }
  find.reset();
  db_.prepare("INSERT INTO wa_chat_key (account, jid) VALUES (?, ?)")
      .with(Borrowed{name_}, Borrowed{jid})
      .run();
  const auto key = db_.lastInsertRowid();
  added_.emplace(jid, key);
  return key;
}

void migrate(Connection& connection, const Steps& steps) {
  if (recorded(connection)) return;
  int done = 0;
  auto stepped = [&] {
    ++done;
    if (steps.afterStep) steps.afterStep(done);
  };
  if (!exists(connection, textTable)) {
    begin(connection);
    stepped();
  }
  while (copy(connection, steps.rowsPerStep))
    stepped();
  finish(connection);
  stepped();
}

}  // namespace parlorix::messagekeys
