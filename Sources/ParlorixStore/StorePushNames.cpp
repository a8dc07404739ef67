#include <optional>
#include <tuple>

#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/PushNames.hpp"

namespace parlorix::pushnames {

namespace {

const char* const tablesSchema = R"sql(
CREATE TABLE IF NOT EXISTS wa_sender_push (
  account TEXT NOT NULL,
  sender TEXT NOT NULL,
  pushName TEXT NOT NULL,
  timestamp DOUBLE NOT NULL,
  message INTEGER NOT NULL, -- the message's rowid
  PRIMARY KEY (account, sender)
) WITHOUT ROWID;
-- Received messages only: the name the chat's other side goes by.
CREATE TABLE IF NOT EXISTS wa_chat_push (
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
  pushName TEXT NOT NULL,
  timestamp DOUBLE NOT NULL,
  message INTEGER NOT NULL,
  PRIMARY KEY (account, chat)
) WITHOUT ROWID;
)sql";

// Earlier builds answered from partial indexes of the message table; a
// file that has them was opened by such a build since these tables were
// last filled (it makes them at every opening), and may hold messages the
// tables never saw. They are filled afresh, and the indexes, which grew
// with every message and cost each history batch hundreds of pages, go.
const char* const tablesFill = R"sql(
DELETE FROM wa_sender_push;
DELETE FROM wa_chat_push;
INSERT INTO wa_sender_push (account, sender, pushName, timestamp, message)
  SELECT account, sender, pushName, timestamp, message FROM (
    SELECT s.account, s.jid AS sender, m.pushName, m.timestamp, m.rowid AS message,
      row_number() OVER (
        PARTITION BY m.senderKey ORDER BY m.timestamp DESC, m.rowid DESC) AS rank
    FROM wa_message m JOIN wa_sender_key s ON s.key = m.senderKey WHERE m.pushName IS NOT NULL)
  WHERE rank = 1;
INSERT INTO wa_chat_push (account, chat, pushName, timestamp, message)
  SELECT account, jid, pushName, timestamp, message FROM (
    SELECT k.account, k.jid, m.pushName, m.timestamp, m.rowid AS message, row_number() OVER (
      PARTITION BY m.chatKey ORDER BY m.timestamp DESC, m.rowid DESC) AS rank
    FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey
    WHERE m.fromMe = 0 AND m.pushName IS NOT NULL)
  WHERE rank = 1;
DROP INDEX IF EXISTS idx_wa_message_sender_push;
DROP INDEX IF EXISTS idx_wa_message_chat_push;
)sql";

const char* const upsertSender =
    "INSERT INTO wa_sender_push (account, sender, pushName, timestamp, message) "
    "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account, sender) DO UPDATE SET "
    "pushName = excluded.pushName, timestamp = excluded.timestamp, message = excluded.message "
    "WHERE excluded.timestamp > wa_sender_push.timestamp OR "
    "(excluded.timestamp = wa_sender_push.timestamp AND excluded.message > wa_sender_push.message)";
const char* const upsertChat =
    "INSERT INTO wa_chat_push (account, chat, pushName, timestamp, message) "
    "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account, chat) DO UPDATE SET "
    "pushName = excluded.pushName, timestamp = excluded.timestamp, message = excluded.message "
    "WHERE excluded.timestamp > wa_chat_push.timestamp OR "
    "(excluded.timestamp = wa_chat_push.timestamp AND excluded.message > wa_chat_push.message)";

// The common case of a batch's newest name: the key is stored with the same
// name and an older message. Only the message moves, and a statement that
// sets no name fires none of the name triggers, so it keeps no statement
// journal, which the upsert's triggers make SQLite keep for every key.
const char* const newerSender =
    "UPDATE wa_sender_push SET timestamp = ?4, message = ?5 "
    "WHERE account = ?1 AND sender = ?2 AND pushName = ?3 "
    "AND (?4 > timestamp OR (?4 = timestamp AND ?5 > message))";
const char* const newerChat =
    "UPDATE wa_chat_push SET timestamp = ?4, message = ?5 "
    "WHERE account = ?1 AND chat = ?2 AND pushName = ?3 "
    "AND (?4 > timestamp OR (?4 = timestamp AND ?5 > message))";

bool exists(Connection& db, const char* name) {
  return db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(name).step();
}

// A sender's newest push name read from the messages themselves: a walk of
// the account's messages (no index leads by sender), for the rare key whose
// newest message went away.
void lookUpSender(Connection& db, const Account& account, const std::string& sender) {
  db.prepare("DELETE FROM wa_sender_push WHERE account = ? AND sender = ?")
      .with(account, sender)
      .run();
  db.prepare(
        "INSERT INTO wa_sender_push (account, sender, pushName, timestamp, message) "
        "SELECT ?1, ?2, pushName, timestamp, rowid FROM wa_message WHERE accountKey = " +
        messagekeys::accountKeyOf("?1") +
        " AND senderKey = " + messagekeys::senderKeyOf("?1", "?2") +
        " AND pushName IS NOT NULL "
        "ORDER BY timestamp DESC, rowid DESC LIMIT 1")
      .with(account, sender)
      .run();
}

void lookUpChat(Connection& db, const Account& account, const std::string& chat) {
  db.prepare("DELETE FROM wa_chat_push WHERE account = ? AND chat = ?").with(account, chat).run();
  // Newest first through the (chat, timestamp) index.
  db.prepare(
        "INSERT INTO wa_chat_push (account, chat, pushName, timestamp, message) "
        "SELECT ?1, ?2, pushName, timestamp, rowid FROM wa_message WHERE chatKey = " +
        messagekeys::chatKeyOf("?1", "?2") +
        " AND fromMe = 0 AND pushName IS NOT NULL "
        "ORDER BY timestamp DESC, rowid DESC LIMIT 1")
      .with(account, chat)
      .run();
}

}  // namespace

void addTables(Connection& connection) {
  bool fill = !exists(connection, "wa_sender_push") || !exists(connection, "wa_chat_push") ||
              exists(connection, "idx_wa_message_sender_push") ||
              exists(connection, "idx_wa_message_chat_push");
  Transaction transaction(connection, Transaction::Mode::immediate);
  connection.execute(tablesSchema);
  if (fill) connection.execute(tablesFill);
  transaction.commit();
}

void Batch::keep(std::map<std::string, Newest>& newest, const std::string& key,
                 const std::string& pushName, double timestamp, std::int64_t message) {
  auto entry = newest.find(key);
  if (entry == newest.end()) {
    newest.emplace(key, Newest{pushName, timestamp, message});
  } else if (timestamp >= entry->second.timestamp) {
    // Within a batch rowids grow, so a later message of the same time wins.
    entry->second = {pushName, timestamp, message};
  }
}

void Batch::stored(const std::string& chat, const std::string& sender, bool fromMe,
                   const std::optional<std::string>& pushName, double timestamp,
                   std::int64_t message) {
  if (!pushName) return;
  keep(senders_, sender, *pushName, timestamp, message);
  if (!fromMe) keep(chats_, chat, *pushName, timestamp, message);
}

void Batch::write(Connection& connection, const Account& account) {
  // A key the update leaves alone is new, renamed or already newer: the
  // upsert decides it as it would have alone.
  auto upsert = [&](const char* newer, const char* sql,
                    const std::map<std::string, Newest>& newest) {
    if (newest.empty()) return;
    auto update = connection.prepare(newer);
    std::optional<Statement> statement;
    for (const auto& [key, name] : newest) {
      update.reset();
      update
          .with(Borrowed{account.text()}, Borrowed{key}, Borrowed{name.pushName}, name.timestamp,
                name.message)
          .run();
      if (connection.changes() > 0) continue;
      if (!statement) statement.emplace(connection.prepare(sql));
      statement->reset();
      statement
          ->with(Borrowed{account.text()}, Borrowed{key}, Borrowed{name.pushName}, name.timestamp,
                 name.message)
          .run();
    }
  };
  upsert(newerSender, upsertSender, senders_);
  upsert(newerChat, upsertChat, chats_);
}

std::set<std::string> sendersInChat(Connection& connection, const Account& account,
                                    const std::string& chat) {
  auto select = connection.prepare(
      "SELECT s.sender FROM wa_sender_push s JOIN wa_message m ON m.rowid = s.message "
      "WHERE s.account = ?1 AND m.chatKey = " +
      messagekeys::chatKeyOf("?1", "?2"));
  select.with(account, chat);
  std::set<std::string> senders;
  while (select.step())
    senders.insert(select.text(0));
  return senders;
}

void refiled(Connection& connection, const Account& account, const std::string& lid,
             const std::string& phone, const std::set<std::string>& orphaned) {
  lookUpChat(connection, account, lid);
  lookUpChat(connection, account, phone);

  // The LID's messages are the phone's now: the newer of the two keys'
  // names stands, as long as its message is still there.
  using Row = std::tuple<double, std::int64_t, std::string>;
  std::optional<Row> newest;
  {
    auto select = connection.prepare(
        "SELECT timestamp, message, pushName FROM wa_sender_push "
        "WHERE account = ?1 AND sender IN (?2, ?3)");
    select.with(account, lid, phone);
    while (select.step()) {
      Row row{select.real(0), select.int64(1), select.text(2)};
      if (!newest || row > *newest) newest = std::move(row);
    }
  }
  connection.prepare("DELETE FROM wa_sender_push WHERE account = ?1 AND sender IN (?2, ?3)")
      .with(account, lid, phone)
      .run();
  if (newest) {
    bool present = connection
                       .prepare("SELECT 1 FROM wa_message WHERE rowid = ?1 AND accountKey = " +
                                messagekeys::accountKeyOf("?2") + " AND senderKey = " +
                                messagekeys::senderKeyOf("?2", "?3") + " AND pushName IS NOT NULL")
                       .with(std::get<1>(*newest), account, phone)
                       .step();
    if (present) {
      connection.prepare(upsertSender)
          .with(account, phone, std::get<2>(*newest), std::get<0>(*newest), std::get<1>(*newest))
          .run();
    } else {
      lookUpSender(connection, account, phone);
    }
  }
  for (const auto& sender : orphaned) {
    if (sender != lid && sender != phone) lookUpSender(connection, account, sender);
  }
}

}  // namespace parlorix::pushnames
