#include "ParlorixStore/KeptLists.hpp"

namespace parlorix::keptlists {

namespace {

// Every change of a contact row moves its account's count, and so does a
// chat added, removed or (un)archived, but not a chat's new time or name
// (the chat list reads those for its page alone). Whoever writes the rows
// moves them: an earlier build's writes fire the triggers too, as they are
// in the file. Nothing here changes what a stored row means.
const char* const versionsSchema = R"sql(
CREATE TABLE IF NOT EXISTS rx_row_version (
  name TEXT NOT NULL,
  account TEXT NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY (name, account)
);
CREATE TRIGGER IF NOT EXISTS rx_contact_version_insert AFTER INSERT ON rx_contact BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_contact', new.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS rx_contact_version_update AFTER UPDATE ON rx_contact BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_contact', old.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_contact', new.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS rx_contact_version_delete AFTER DELETE ON rx_contact BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_contact', old.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS wa_chat_version_insert AFTER INSERT ON wa_chat BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('wa_chat', new.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS wa_chat_version_update AFTER UPDATE OF account, jid, archived
  ON wa_chat WHEN old.account IS NOT new.account OR old.jid IS NOT new.jid
    OR old.archived IS NOT new.archived BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('wa_chat', old.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
  INSERT INTO rx_row_version (name, account, version) VALUES ('wa_chat', new.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS wa_chat_version_delete AFTER DELETE ON wa_chat BEGIN
  INSERT INTO rx_row_version (name, account, version) VALUES ('wa_chat', old.account, 1)
    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;
END;
)sql";

}  // namespace

void addVersions(Connection& connection) {
  Transaction transaction(connection, Transaction::Mode::immediate);
  connection.execute(versionsSchema);
  transaction.commit();
}

std::int64_t version(Connection& connection, std::string_view table, const std::string& account) {
  auto select =
      connection.prepare("SELECT version FROM rx_row_version WHERE name = ? AND account = ?");
  select.with(table, account);
  return select.step() ? select.int64(0) : 0;
}

}  // namespace parlorix::keptlists
