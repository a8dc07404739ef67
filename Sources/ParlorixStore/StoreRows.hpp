// Building the store's row values from result rows, and the time form of
// the database. Private to the store's sources.
#pragma once

#include <chrono>

#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix::rows {

// Seconds since 1970 as the database keeps them.
inline double unixSeconds(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

inline Date dateFromUnix(double seconds) {
  return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds)));
}

inline std::optional<Date> dateFromUnix(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return dateFromUnix(*seconds);
}

// An optional text the mirror stores as NULL when absent or empty.
inline std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Every column of the message rows, with the chat's JID (under `chat`) for
// its number; conditions follow. Conditions name the numbers (`chatKey`,
// `senderKey`), never the JID's `chat`, which would look each row's JID up.
extern const std::string selectMessages;
// The same for rows of one chat, whose JID is bound first.
extern const std::string selectChatMessages;
// A whole statement of the two above (conditions, order and limit too) with
// the sender's JID beside its rows (under `sender`), which `MessageColumns`
// reads. The JID is looked up for the rows the statement gives only: among
// its own columns SQLite would look it up for every row it sorts, and a
// search sorts every candidate.
std::string withSenders(const std::string& statement);

// The column positions of a `selectMessages` result, looked up by name once
// per statement.
class MessageColumns {
 public:
  explicit MessageColumns(const Statement& statement);
  Store::MessageRow read(const Statement& statement) const;

 private:
  int chat_, id_, sender_, rawChat_, rawSender_, pushName_, fromMe_, timestamp_, kind_, text_,
      quotedId_, mimeType_, fileName_, fileSize_, seconds_, width_, height_, mediaRaw_, isEdited_,
      isDeleted_, isRead_, status_;
};

// The same for "SELECT * FROM rx_outbox".
class OutboxColumns {
 public:
  explicit OutboxColumns(const Statement& statement);
  Store::OutboxRow read(const Statement& statement) const;

 private:
  int id_, account_, chat_, record_, sendAt_, sendBy_, state_, detail_, sentId_, finishedAt_,
      createdAt_;
};

// Every row of a chat-list statement (jid, name, isGroup, archived,
// lastMessageAt, unread count, last kind, text, deleted and own flags, push
// name, in that order).
std::vector<Store::ChatRow> readChats(Statement& statement);
// The row a chat-list statement has just stepped to.
Store::ChatRow readChat(const Statement& statement);
// A chat's own row in the chat list's columns (`c`: the chat), the counts
// and the newest message left at nothing.
inline constexpr const char* chatAloneColumns =
    "c.jid, c.name, c.isGroup, c.archived, c.lastMessageAt, 0, NULL, NULL, 0, 0, "
    "(SELECT p.pushName FROM wa_chat_push p WHERE p.account = c.account AND p.chat = c.jid)";
// Every row of a `selectMessages` statement.
std::vector<Store::MessageRow> readMessages(Statement& statement);
std::vector<Store::OutboxRow> readOutbox(Statement& statement);

// A LIKE pattern (with ESCAPE '\\') that matches the text literally anywhere.
std::string containsPattern(const std::string& text);

}  // namespace parlorix::rows
