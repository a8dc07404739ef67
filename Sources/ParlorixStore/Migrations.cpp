#include "ParlorixStore/Migrations.hpp"

#include <set>

#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/PushNames.hpp"
#include "ParlorixStore/SQLite.hpp"

namespace parlorix {

namespace {

const char* const whatsappSchema = R"sql(
CREATE TABLE wa_chat (
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  name TEXT,
  isGroup BOOLEAN NOT NULL DEFAULT 0,
  archived BOOLEAN NOT NULL DEFAULT 0,
  lastMessageAt DOUBLE,
  PRIMARY KEY (account, jid)
);
CREATE TABLE wa_message (
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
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
  status TEXT,
  PRIMARY KEY (account, chat, id)
);
CREATE INDEX idx_wa_message_chat_time ON wa_message (account, chat, timestamp);
CREATE INDEX idx_wa_message_time ON wa_message (account, timestamp);
CREATE INDEX idx_wa_message_id ON wa_message (account, id);
CREATE TABLE wa_reaction (
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
  messageId TEXT NOT NULL,
  sender TEXT NOT NULL,
  emoji TEXT NOT NULL,
  timestamp DOUBLE NOT NULL,
  PRIMARY KEY (account, chat, messageId, sender)
);
-- chat, rawChat, sender, rawSender and fromMe say where a parked change came
-- from, so that it is applied only to a message its author may change.
CREATE TABLE wa_pending_change (
  account TEXT NOT NULL,
  targetId TEXT NOT NULL,
  kind TEXT NOT NULL, -- edit | revoke
  text TEXT,
  timestamp DOUBLE NOT NULL,
  chat TEXT,
  rawChat TEXT,
  sender TEXT,
  rawSender TEXT,
  fromMe BOOLEAN,
  PRIMARY KEY (account, targetId, kind)
);
)sql";

const char* const catalogueSchema = R"sql(
CREATE TABLE rx_chat_ref (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  UNIQUE (account, jid)
);
CREATE TABLE rx_person_ref (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  UNIQUE (account, jid)
);
CREATE TABLE rx_chat_rule (
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  reach TEXT NOT NULL, -- hidden | listed | ask | readable
  PRIMARY KEY (account, jid)
);
CREATE TABLE rx_person_rule (
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  reach TEXT NOT NULL, -- visible | hidden
  PRIMARY KEY (account, jid)
);
CREATE TABLE rx_contact (
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  phone TEXT,
  name TEXT,
  pushName TEXT,
  businessName TEXT,
  PRIMARY KEY (account, jid)
);
CREATE TABLE rx_setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE rx_handle (
  digest TEXT PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  record TEXT NOT NULL
);
CREATE TABLE rx_activity (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at DOUBLE NOT NULL,
  handle TEXT,
  agent TEXT,
  tool TEXT NOT NULL,
  chat TEXT,
  outcome TEXT NOT NULL,
  detail TEXT
);
CREATE INDEX idx_rx_activity_at ON rx_activity (at);
)sql";

const char* const featuresSchema = R"sql(
CREATE TABLE rx_media_text (
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
  messageId TEXT NOT NULL,
  kind TEXT NOT NULL, -- transcript | imageText
  state TEXT NOT NULL, -- done | failed
  text TEXT,
  foldedText TEXT,
  language TEXT,
  detail TEXT,
  createdAt REAL NOT NULL,
  PRIMARY KEY (account, chat, messageId)
);
CREATE TABLE rx_outbox (
  id TEXT PRIMARY KEY,
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
  record TEXT NOT NULL, -- ScheduledSend as JSON: what goes, frozen at scheduling
  sendAt REAL NOT NULL,
  sendBy REAL, -- NULL: any time after sendAt
  state TEXT NOT NULL,
  detail TEXT,
  sentId TEXT,
  finishedAt REAL,
  createdAt REAL NOT NULL
);
CREATE INDEX rx_outbox_due ON rx_outbox (state, sendAt);
CREATE TABLE rx_draft (
  account TEXT NOT NULL,
  jid TEXT NOT NULL,
  text TEXT NOT NULL,
  agent TEXT,
  handle TEXT,
  createdAt REAL NOT NULL,
  PRIMARY KEY (account, jid)
);
)sql";

// What the read paths need at a heavy user's scale. Nothing here changes
// what a stored row means: indexes, and trigram indexes of the folded texts
// kept in step with their rows. It is not a recorded migration: every
// opening makes sure of it, so a file of any earlier build gains it in place
// and the list of applied migrations stays what older builds expect.
const char* const readPathsSchema = R"sql(
CREATE INDEX IF NOT EXISTS idx_wa_message_unread
  ON wa_message (chatKey) WHERE fromMe = 0 AND isRead = 0;
CREATE INDEX IF NOT EXISTS idx_wa_chat_recent
  ON wa_chat (account, lastMessageAt IS NULL, lastMessageAt DESC, jid, name, isGroup, archived);
CREATE INDEX IF NOT EXISTS idx_rx_contact_order
  ON rx_contact (account, COALESCE(name, pushName, jid), jid, phone, name, pushName, businessName);

-- The trigrams of each message's folded text, and nothing else: no copy of
-- the text (contentless), no positions and no counts (search checks every
-- candidate against its text, so the index only has to say which rows may
-- hold a text). The store's indexer folds and indexes the texts.
CREATE VIRTUAL TABLE IF NOT EXISTS wa_message_trigrams
  USING fts5(text, content = '', detail = none, columnsize = 0, tokenize = 'trigram');
-- Messages whose entry in the trigram index is to be brought in line with
-- their text: ingest only queues them, and the indexer moves them into the
-- index in small steps. `indexed` is the text the index still holds for the
-- row (NULL: none), which the indexer takes out first; a queued row keeps
-- the text it was queued with, as that is what the index holds. The triggers
-- are plain SQL, so any build that writes the file keeps the queue exact.
CREATE TABLE IF NOT EXISTS wa_message_trigrams_queue (
  message INTEGER PRIMARY KEY,
  indexed TEXT
);
CREATE TRIGGER IF NOT EXISTS wa_message_trigrams_insert AFTER INSERT ON wa_message BEGIN
  INSERT OR IGNORE INTO wa_message_trigrams_queue (message) VALUES (new.rowid);
END;
CREATE TRIGGER IF NOT EXISTS wa_message_trigrams_delete AFTER DELETE ON wa_message BEGIN
  INSERT OR IGNORE INTO wa_message_trigrams_queue (message, indexed) VALUES (old.rowid, old.text);
END;
CREATE TRIGGER IF NOT EXISTS wa_message_trigrams_update AFTER UPDATE OF text ON wa_message BEGIN
  INSERT OR IGNORE INTO wa_message_trigrams_queue (message, indexed) VALUES (old.rowid, old.text);
END;

-- The media texts (few) keep their fold in the row and are indexed with it
-- at once.
CREATE VIRTUAL TABLE IF NOT EXISTS rx_media_text_trigrams
  USING fts5(foldedText, content = 'rx_media_text', content_rowid = 'rowid',
             tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS rx_media_text_trigrams_insert AFTER INSERT ON rx_media_text BEGIN
  INSERT INTO rx_media_text_trigrams (rowid, foldedText) VALUES (new.rowid, new.foldedText);
END;
CREATE TRIGGER IF NOT EXISTS rx_media_text_trigrams_delete AFTER DELETE ON rx_media_text BEGIN
  INSERT INTO rx_media_text_trigrams (rx_media_text_trigrams, rowid, foldedText)
    VALUES ('delete', old.rowid, old.foldedText);
END;
CREATE TRIGGER IF NOT EXISTS rx_media_text_trigrams_update AFTER UPDATE OF foldedText
  ON rx_media_text BEGIN
  INSERT INTO rx_media_text_trigrams (rx_media_text_trigrams, rowid, foldedText)
    VALUES ('delete', old.rowid, old.foldedText);
  INSERT INTO rx_media_text_trigrams (rowid, foldedText) VALUES (new.rowid, new.foldedText);
END;
)sql";

// Earlier builds indexed each message's stored fold, positions and all
// (`wa_message_fts`, with its own queue and triggers), and the media texts
// under another name. They are dropped wherever found: the trigram indexes
// above are kept by their own triggers whichever build wrote. The media
// index goes too, because an earlier build that finds it missing makes both
// of its indexes again from the stored folds, so its own triggers always
// match what its index holds; finding it, the build would keep an empty
// message index, and its first edit of an older message would fail on it.
const char* const earlierIndexes = R"sql(
DROP TRIGGER IF EXISTS wa_message_fts_insert;
DROP TRIGGER IF EXISTS wa_message_fts_delete;
DROP TRIGGER IF EXISTS wa_message_fts_update;
DROP TABLE IF EXISTS wa_message_fts;
DROP TABLE IF EXISTS wa_message_fts_pending;
DROP TRIGGER IF EXISTS rx_media_text_fts_insert;
DROP TRIGGER IF EXISTS rx_media_text_fts_delete;
DROP TRIGGER IF EXISTS rx_media_text_fts_update;
DROP TABLE IF EXISTS rx_media_text_fts;
)sql";

bool hasTable(Connection& connection, const char* name) {
  return connection.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(name).step();
}

void addReadPaths(Connection& connection) {
  const bool media = hasTable(connection, "rx_media_text_trigrams");
  const bool trigrams = hasTable(connection, "wa_message_trigrams");
  const bool earlier =
      hasTable(connection, "wa_message_fts") || hasTable(connection, "rx_media_text_fts");
  Transaction transaction(connection, Transaction::Mode::immediate);
  if (earlier) connection.execute(earlierIndexes);
  connection.execute(readPathsSchema);
  // Once, when the indexes were just made: the media texts are indexed at
  // once, the stored messages are queued for the indexer.
  if (!media) {
    connection.execute(
        "INSERT INTO rx_media_text_trigrams (rx_media_text_trigrams) VALUES ('rebuild')");
  }
  if (!trigrams) {
    connection.execute(
        "INSERT OR IGNORE INTO wa_message_trigrams_queue (message) SELECT rowid FROM wa_message");
  }
  transaction.commit();
}

// Files whose mirror schema was written before parked changes carried their
// origin lack these columns; they are added once, empty, so that the same
// statements serve every file. Parked changes of unknown origin are never
// applied.
void addChangeOrigin(Connection& connection) {
  std::set<std::string> present;
  {
    auto columns = connection.prepare("PRAGMA table_info(wa_pending_change)");
    int name = columns.columnIndex("name");
    while (columns.step())
      present.insert(columns.text(name));
  }
  static const char* const origin[][2] = {{"chat", "TEXT"},
                                          {"rawChat", "TEXT"},
                                          {"sender", "TEXT"},
                                          {"rawSender", "TEXT"},
                                          {"fromMe", "BOOLEAN"}};
  std::string script;
  for (const auto& [column, type] : origin) {
    if (!present.contains(column)) {
      script +=
          std::string("ALTER TABLE wa_pending_change ADD COLUMN ") + column + " " + type + ";";
    }
  }
  if (script.empty()) return;
  Transaction transaction(connection, Transaction::Mode::immediate);
  connection.execute(script);
  transaction.commit();
}

// The fold of each contact's shown name, kept beside the row. This build
// folds names itself and no longer reads it, but earlier builds answer the
// people tool's name queries from it and trust it where present, so every
// write still keeps it exact. Rows without it (written before the column)
// are left to those builds, which read them as unfolded and fill them at
// their own opening.
void addContactFolding(Connection& connection) {
  bool present = false;
  {
    auto columns = connection.prepare("PRAGMA table_info(rx_contact)");
    int name = columns.columnIndex("name");
    while (columns.step())
      present = present || columns.text(name) == "foldedName";
  }
  Transaction transaction(connection, Transaction::Mode::immediate);
  if (!present) connection.execute("ALTER TABLE rx_contact ADD COLUMN foldedName TEXT");
  connection.execute(
      "CREATE INDEX IF NOT EXISTS idx_rx_contact_folded ON rx_contact "
      "(account, COALESCE(name, pushName, jid), foldedName, jid, phone, name, pushName, "
      "businessName)");
  // The rows still to be folded, so that opening finds them without a scan.
  connection.execute(
      "CREATE INDEX IF NOT EXISTS idx_rx_contact_unfolded ON rx_contact (account) "
      "WHERE foldedName IS NULL AND COALESCE(name, businessName, pushName) IS NOT NULL");
  transaction.commit();
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {"v1_whatsapp", whatsappSchema},
      {"v1_catalogue", catalogueSchema},
      {"v2_features", featuresSchema},
  };
  return list;
}

void migrate(Connection& connection) {
  connection.execute(
      "CREATE TABLE IF NOT EXISTS migrations (identifier TEXT NOT NULL PRIMARY KEY)");
  std::set<std::string> applied;
  {
    auto rows = connection.prepare("SELECT identifier FROM migrations");
    while (rows.step())
      applied.insert(rows.text(0));
  }
  for (const auto& migration : migrations()) {
    if (applied.contains(migration.identifier)) continue;
    Transaction transaction(connection, Transaction::Mode::immediate);
    connection.execute(migration.script);
    connection.prepare("INSERT INTO migrations (identifier) VALUES (?)")
        .with(migration.identifier)
        .run();
    transaction.commit();
  }
  messagekeys::migrate(connection);
  if (applied.contains("v1_whatsapp")) addChangeOrigin(connection);
  addReadPaths(connection);
  addContactFolding(connection);
  pushnames::addTables(connection);
  keptlists::addVersions(connection);
}

}  // namespace parlorix
