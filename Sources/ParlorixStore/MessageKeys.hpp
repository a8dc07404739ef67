// The message rows name their account, chat and sender by number: each
// account, each (account, chat) and each (account, sender) is numbered once
// in a table of its own (`wa_account_key`, `wa_chat_key`, `wa_sender_key`),
// and the message table and its indexes carry the numbers instead of the
// texts. This module owns those tables, the SQL that looks a number up from
// its texts inside a statement, the writer's lookups, and the stepwise moves
// of a file whose messages still carry the texts. It runs on the thread that holds the connection:
// the writer's owner during opening and inside the store's writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace parlorix {

class Connection;

namespace messagekeys {

// The recorded names of the moves: to numbered accounts and chats, then to
// numbered senders with one index of the messages by id.
inline constexpr const char* migrationIdentifier = "v3_message_keys";
inline constexpr const char* senderMigrationIdentifier = "v4_sender_keys";

// SQL expressions: the account's number, the chat's number (NULL when not
// numbered yet, which no row matches), and the chat's JID of a number.
// Each argument is an SQL expression (a parameter or a column).
std::string accountKeyOf(std::string_view account);
std::string chatKeyOf(std::string_view account, std::string_view jid);
std::string chatJidOf(std::string_view chatKey);
// The same for senders: the sender's number and the JID of a number.
std::string senderKeyOf(std::string_view account, std::string_view jid);
std::string senderJidOf(std::string_view senderKey);

// The numbers the writer found stored, by account: committed before the
// write that found them, so no rollback takes them back, and no number is
// ever deleted but with its account's messages (`forget`). At most
// `bound` chats per account are kept. The writer's own: used only inside
// its writes.
class Kept {
 public:
  static constexpr std::size_t bound = 65'536;
  void forget(const std::string& account) { accounts_.erase(account); }

 private:
  friend class Numbering;
  struct Account {
    std::optional<std::int64_t> key;
    std::unordered_map<std::string, std::int64_t> chats;
    std::unordered_map<std::string, std::int64_t> senders;
  };
  std::unordered_map<std::string, Account> accounts_;
};

// The numbers of one write of one account's messages: kept, looked up or
// added when first asked for. Numbers added in this write are used in it
// and kept only once a later write finds them stored.
class Numbering {
 public:
  Numbering(Connection& db, Kept& kept, const std::string& account);
  std::int64_t account();
  std::int64_t chat(const std::string& jid);
  std::int64_t sender(const std::string& jid);

 private:
  using Numbers = std::unordered_map<std::string, std::int64_t>;
  // The number of `jid` in `table` (`wa_chat_key` or `wa_sender_key`).
  std::int64_t number(const char* table, Numbers& kept, Numbers& added, const std::string& jid);

  Connection& db_;
  const std::string& name_;
  Kept::Account& kept_;
  std::optional<std::int64_t> account_;
  Numbers addedChats_;
  Numbers addedSenders_;
};

// The steps of the move, for tests: rows copied per step, and a call after
// each step's commit with the number of steps committed so far.
struct Steps {
  std::int64_t rowsPerStep = 20'000;
  std::function<void(int)> afterStep;
};

// Moves a file whose messages carry their account and chat texts, or their
// sender's text, to the numbered form, in steps that each commit: the
// numbers and the new table first, then the rows in rowid order (rowids
// kept, so the search index and every table that names a message by rowid
// stay true), then the new table's indexes, the old table's removal and the
// recorded identifier. A file with the texts of all three moves to numbered
// accounts and chats first, then to numbered senders. A move cut short
// resumes where its last step ended. Nothing for a file already moved.
void migrate(Connection& connection, const Steps& steps = {});

}  // namespace messagekeys

}  // namespace parlorix
