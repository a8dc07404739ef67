#include "ParlorixStore/KeptLists.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlorix::keptlists {

namespace {

// The file's counts, as one snapshot holds them: a few per account, each
// name and account short enough to lie in its string.
struct Count {
  std::string account;
  std::string name;
  std::int64_t version = 0;
};
using FileCounts = std::vector<Count>;

// Every change of a contact row moves its account's count, and so does a
// chat added, removed or (un)archived, but not a chat's new time (the chat
// list reads it for its page alone). A chat's own name and the newest push
// names move the count of what else names chats. Whoever writes the rows
// moves them: an earlier build's writes fire the triggers too, as they are
// in the file. Nothing here changes what a stored row means.

// One step of a trigger: the account's count for the table moves.
std::string moves(const char* table, const char* row) {
  return std::string("  INSERT INTO rx_row_version (name, account, version) VALUES ('") + table +
         "', " + row +
         ".account, 1)\n"
         "    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;\n";
}

std::string versionsSchema() {
  std::string schema = R"sql(
CREATE TABLE IF NOT EXISTS rx_row_version (
  name TEXT NOT NULL,
  account TEXT NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY (name, account)
);
)sql";
  // The trigger's head, then the rows whose account's count moves.
  auto trigger = [&](const std::string& head, const char* table,
                     std::initializer_list<const char*> rows) {
    schema += "CREATE TRIGGER IF NOT EXISTS " + head + " BEGIN\n";
    for (const char* row : rows)
      schema += moves(table, row);
    schema += "END;\n";
  };
  trigger("rx_contact_version_insert AFTER INSERT ON rx_contact", "rx_contact", {"new"});
  trigger("rx_contact_version_update AFTER UPDATE ON rx_contact", "rx_contact", {"old", "new"});
  trigger("rx_contact_version_delete AFTER DELETE ON rx_contact", "rx_contact", {"old"});
  trigger("wa_chat_version_insert AFTER INSERT ON wa_chat", "wa_chat", {"new"});
  trigger(
      "wa_chat_version_update AFTER UPDATE OF account, jid, archived\n  ON wa_chat WHEN "
      "old.account IS NOT new.account OR old.jid IS NOT new.jid\n    OR old.archived IS NOT "
      "new.archived",
      "wa_chat", {"old", "new"});
  trigger("wa_chat_version_delete AFTER DELETE ON wa_chat", "wa_chat", {"old"});
  // What else names a chat: its own name and the newest push names, moved
  // only when a name changes (a newer message of the same name leaves it).
  trigger("wa_chat_name_version AFTER UPDATE OF name ON wa_chat WHEN old.name IS NOT new.name",
          "chat_names", {"new"});
  for (const char* table : {"wa_chat_push", "wa_sender_push"}) {
    const std::string key = std::string(table) == "wa_chat_push" ? "chat" : "sender";
    const std::string name = std::string(table) + "_name_version";
    trigger(name + "_insert AFTER INSERT ON " + table, "chat_names", {"new"});
    trigger(name + "_update AFTER UPDATE OF account, " + key + ", pushName ON " + table +
                "\n  WHEN old.account IS NOT new.account OR old." + key + " IS NOT new." + key +
                "\n    OR old.pushName IS NOT new.pushName",
            "chat_names", {"old", "new"});
    trigger(name + "_delete AFTER DELETE ON " + table, "chat_names", {"old"});
  }
  // The person's rules: every change of a chat's or person's rule.
  for (const char* table : {"rx_chat_rule", "rx_person_rule"}) {
    const std::string name = std::string(table) + "_version";
    trigger(name + "_insert AFTER INSERT ON " + table, "rules", {"new"});
    trigger(name + "_update AFTER UPDATE ON " + table, "rules", {"old", "new"});
    trigger(name + "_delete AFTER DELETE ON " + table, "rules", {"old"});
  }
  // Every setting written, replaced or removed, under no account: the
  // settings are the file's.
  for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
    schema += std::string("CREATE TRIGGER IF NOT EXISTS rx_setting_version_") + change + " AFTER " +
              change +
              " ON rx_setting BEGIN\n"
              "  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_setting', '', 1)\n"
              "    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;\n"
              "END;\n";
  }
  // A reference's row changed or removed; a new one changes none given.
  for (const char* table : {"rx_chat_ref", "rx_person_ref"}) {
    const std::string name = std::string(table) + "_version";
    trigger(name + "_update AFTER UPDATE ON " + table, table, {"old", "new"});
    trigger(name + "_delete AFTER DELETE ON " + table, table, {"old"});
  }
  // Every reaction added, changed or taken back.
  trigger("wa_reaction_version_insert AFTER INSERT ON wa_reaction", "wa_reaction", {"new"});
  trigger("wa_reaction_version_update AFTER UPDATE ON wa_reaction", "wa_reaction", {"old", "new"});
  trigger("wa_reaction_version_delete AFTER DELETE ON wa_reaction", "wa_reaction", {"old"});
  // Every reading of a message's media stored, replaced, moved or removed.
  trigger("rx_media_text_version_insert AFTER INSERT ON rx_media_text", "rx_media_text", {"new"});
  trigger("rx_media_text_version_update AFTER UPDATE ON rx_media_text", "rx_media_text",
          {"old", "new"});
  trigger("rx_media_text_version_delete AFTER DELETE ON rx_media_text", "rx_media_text", {"old"});
  return schema;
}

// Each chat's count of unread received messages, kept by triggers on the
// messages in the same transaction as the rows: counting them afresh is a
// walk of every unread message of the account. A chat that comes to have
// unread messages, or has them all read, moves the account's count.
const char* const unreadSchema = R"sql(
CREATE TABLE IF NOT EXISTS rx_unread (
  account TEXT NOT NULL,
  chat TEXT NOT NULL,
  unread INTEGER NOT NULL,
  PRIMARY KEY (account, chat)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS rx_unread_update AFTER UPDATE OF chatKey, fromMe, isRead
  ON wa_message WHEN (old.fromMe = 0 AND old.isRead = 0) OR (new.fromMe = 0 AND new.isRead = 0)
BEGIN
  UPDATE rx_unread SET unread = unread - 1
    WHERE old.fromMe = 0 AND old.isRead = 0
    AND account = (SELECT account FROM wa_chat_key WHERE key = old.chatKey)
    AND chat = (SELECT jid FROM wa_chat_key WHERE key = old.chatKey);
  DELETE FROM rx_unread WHERE account = (SELECT account FROM wa_chat_key WHERE key = old.chatKey)
    AND chat = (SELECT jid FROM wa_chat_key WHERE key = old.chatKey) AND unread <= 0;
  INSERT INTO rx_unread (account, chat, unread)
    SELECT account, jid, 1 FROM wa_chat_key
    WHERE key = new.chatKey AND new.fromMe = 0 AND new.isRead = 0
    ON CONFLICT (account, chat) DO UPDATE SET unread = unread + 1;
END;
CREATE TRIGGER IF NOT EXISTS rx_unread_chat_delete AFTER DELETE ON rx_unread BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_unread', old.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS rx_unread_delete AFTER DELETE ON wa_message
  WHEN old.fromMe = 0 AND old.isRead = 0 BEGIN
  UPDATE rx_unread SET unread = unread - 1
    WHERE account = (SELECT account FROM wa_chat_key WHERE key = old.chatKey)
    AND chat = (SELECT jid FROM wa_chat_key WHERE key = old.chatKey);
  DELETE FROM rx_unread WHERE account = (SELECT account FROM wa_chat_key WHERE key = old.chatKey)
    AND chat = (SELECT jid FROM wa_chat_key WHERE key = old.chatKey) AND unread <= 0;
END;
)sql";

// The triggers that every new message fires, one definition each (name,
// then the rest). Neither steps through an upsert: a trigger whose
// statement may abort makes SQLite keep a statement journal, a copy of
// every page the message's insert touches, for each message of a batch,
// even when the trigger's condition leaves it out. An update, then an insert
// only where it found no row: the same counts as an upsert, and no conflict
// for a statement's own rule to resolve otherwise.
struct Trigger {
  const char* name;
  const char* rest;
};
constexpr Trigger messageTriggers[] = {
    {"rx_unread_insert", R"sql(AFTER INSERT ON wa_message
  WHEN new.fromMe = 0 AND new.isRead = 0 BEGIN
  UPDATE rx_unread SET unread = unread + 1
    WHERE account = (SELECT account FROM wa_chat_key WHERE key = new.chatKey)
    AND chat = (SELECT jid FROM wa_chat_key WHERE key = new.chatKey);
  INSERT INTO rx_unread (account, chat, unread) SELECT k.account, k.jid, 1 FROM wa_chat_key k
    WHERE k.key = new.chatKey
    AND NOT EXISTS (SELECT 1 FROM rx_unread u WHERE u.account = k.account AND u.chat = k.jid);
END)sql"},
    {"rx_unread_chat_insert", R"sql(AFTER INSERT ON rx_unread BEGIN
  UPDATE rx_row_version SET version = version + 1
    WHERE name = 'rx_unread' AND account = new.account;
  INSERT INTO rx_row_version (name, account, version) SELECT 'rx_unread', new.account, 1
    WHERE NOT EXISTS (SELECT 1 FROM rx_row_version WHERE name = 'rx_unread' AND account = new.account);
END)sql"},
};

// Makes each trigger the one defined above: a file of an earlier build has
// the same counts kept by an upsert, replaced here in the transaction that
// opens the file, so no write falls between the two. An earlier build
// keeps the triggers it finds, which count alike.
void defineMessageTriggers(Connection& connection) {
  for (const auto& trigger : messageTriggers) {
    const std::string definition =
        std::string("CREATE TRIGGER ") + trigger.name + " " + trigger.rest;
    std::optional<std::string> stored;
    {
      auto select =
          connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
      select.with(trigger.name);
      if (select.step()) stored = select.text(0);
    }
    if (stored == definition) continue;
    if (stored) connection.execute(std::string("DROP TRIGGER ") + trigger.name);
    connection.execute(definition);
  }
}

// A file without the counts (or missing one of their triggers, so that they
// may have fallen behind) has them counted afresh with the triggers.
const char* const unreadFill = R"sql(
DELETE FROM rx_unread;
INSERT INTO rx_unread (account, chat, unread)
  SELECT k.account, k.jid, COUNT(*) FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey
  WHERE m.fromMe = 0 AND m.isRead = 0 GROUP BY m.chatKey;
)sql";

bool exists(Connection& connection, const char* name) {
  return connection.prepare("SELECT 1 FROM sqlite_master WHERE name = ?").with(name).step();
}

}  // namespace

void addVersions(Connection& connection) {
  bool fill = false;
  for (const char* name : {"rx_unread", "rx_unread_insert", "rx_unread_update", "rx_unread_delete"})
    fill = fill || !exists(connection, name);
  Transaction transaction(connection, Transaction::Mode::immediate);
  connection.execute(versionsSchema());
  connection.execute(unreadSchema);
  defineMessageTriggers(connection);
  if (fill) connection.execute(unreadFill);
  transaction.commit();
}

std::int64_t version(Connection& connection, std::string_view table, const Account& account) {
  // A count cannot move within a read's snapshot, and one tool call asks
  // several counts (the settings', and its account's rules, references,
  // contacts, reactions, readings), each for every chat of its page: the
  // file's counts, a few rows per account, are read at the first ask, once
  // a snapshot.
  static const std::string key = "rowVersions";
  auto& kept = connection.snapshotObjects();
  const bool snapshot = connection.inReadSnapshot();
  std::shared_ptr<const FileCounts> counts;
  if (snapshot) {
    if (auto known = kept.find(key); known != kept.end())
      counts = std::static_pointer_cast<const FileCounts>(known->second);
  }
  if (!counts) {
    auto read = std::make_shared<FileCounts>();
    read->reserve(32);
    auto select = connection.prepare("SELECT account, name, version FROM rx_row_version");
    while (select.step())
      read->push_back({select.text(0), select.text(1), select.int64(2)});
    // A transaction whose first read this was has its snapshot only now.
    if (snapshot || connection.inReadSnapshot()) kept.insert_or_assign(key, read);
    counts = std::move(read);
  }
  // A table whose rows never changed has no count yet.
  for (const auto& count : *counts) {
    if (count.name == table && count.account == account.text()) return count.version;
  }
  return 0;
}

std::int64_t versions(Connection& connection, std::initializer_list<std::string_view> tables,
                      const Account& account) {
  std::int64_t sum = 0;
  for (auto table : tables)
    sum += version(connection, table, account);
  return sum;
}

}  // namespace parlorix::keptlists
