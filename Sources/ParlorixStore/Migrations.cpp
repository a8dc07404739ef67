#include "ParlorixStore/Migrations.hpp"

#include <set>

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
  if (applied.contains("v1_whatsapp")) addChangeOrigin(connection);
}

}  // namespace parlorix
