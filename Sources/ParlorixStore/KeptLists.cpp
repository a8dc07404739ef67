#include "ParlorixStore/KeptLists.hpp"

#include <initializer_list>
#include <string>

namespace parlorix::keptlists {

namespace {

// Every change of a contact row moves its account's count, and so does a
// chat added, removed or (un)archived, but not a chat's new time or name
// (the chat list reads those for its page alone). Whoever writes the rows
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
  return schema;
}

}  // namespace

void addVersions(Connection& connection) {
  Transaction transaction(connection, Transaction::Mode::immediate);
  connection.execute(versionsSchema());
  transaction.commit();
}

std::int64_t version(Connection& connection, std::string_view table, const std::string& account) {
  auto select =
      connection.prepare("SELECT version FROM rx_row_version WHERE name = ? AND account = ?");
  select.with(table, account);
  return select.step() ? select.int64(0) : 0;
}

}  // namespace parlorix::keptlists
