/*
 * Turns stepped SQLite rows into the store's message, outbox and chat values, and builds the SQL
 * text for messages. The message and outbox readers resolve column names to positions on the first
 * row and reuse them for the rows after it. Chat rows go by fixed position instead, so their SQL
 * must list its columns in exactly that order. A message query is ready for its reader once
 * `withSenders` has wrapped it, because `sender` is among the names looked up.
 */
#include "ParlorixStore/StoreRows.hpp"

#include <sqlite3.h>

#include "ParlorixStore/MessageKeys.hpp"

namespace parlorix::rows {

namespace {

// A column the query must have; a missing one is a schema fault, reported
// like any database error.
int column(const Statement& statement, std::string_view name) {
  int index = statement.columnIndex(name);
  if (index < 0) throw SQLiteError(SQLITE_ERROR, "no such column: " + std::string(name));
  return index;
}

}  // namespace

// Built during static initialisation, so a static initialiser in another source file must not rely
// on it being filled yet.
const std::string selectMessages =
    "SELECT *, " + messagekeys::chatJidOf("wa_message.chatKey") + " AS chat FROM wa_message";
const std::string selectChatMessages = "SELECT *, ? AS chat FROM wa_message";

// The statement becomes a subquery, so it must not end in a semicolon and must let `senderKey`
// through, which `SELECT *` does.
std::string withSenders(const std::string& statement) {
  return "SELECT *, " + messagekeys::senderJidOf("senderKey") + " AS sender FROM (" + statement +
         ")";
}

// The positions hold only for statements with the same column list as `s`; a name that is absent
// throws here, before any row is read.
MessageColumns::MessageColumns(const Statement& s)
    : chat_(column(s, "chat")),
      id_(column(s, "id")),
      sender_(column(s, "sender")),
      rawChat_(column(s, "rawChat")),
      rawSender_(column(s, "rawSender")),
      pushName_(column(s, "pushName")),
      fromMe_(column(s, "fromMe")),
      timestamp_(column(s, "timestamp")),
      kind_(column(s, "kind")),
      text_(column(s, "text")),
      quotedId_(column(s, "quotedId")),
      mimeType_(column(s, "mimeType")),
      fileName_(column(s, "fileName")),
      fileSize_(column(s, "fileSize")),
      seconds_(column(s, "seconds")),
      width_(column(s, "width")),
      height_(column(s, "height")),
      mediaRaw_(column(s, "mediaRaw")),
      isEdited_(column(s, "isEdited")),
      isDeleted_(column(s, "isDeleted")),
      isRead_(column(s, "isRead")),
      status_(column(s, "status")) {}

Store::MessageRow MessageColumns::read(const Statement& s) const {
  Store::MessageRow row;
  row.chat = s.text(chat_);
  row.id = s.text(id_);
  row.sender = s.text(sender_);
  row.rawChat = s.optionalText(rawChat_);
  row.rawSender = s.optionalText(rawSender_);
  row.pushName = s.optionalText(pushName_);
  row.fromMe = s.int64(fromMe_) != 0;
  row.timestamp = s.real(timestamp_);
  row.kind = MessageKind::fromText(s.text(kind_));
  row.text = s.optionalText(text_);
  row.quotedId = s.optionalText(quotedId_);
  row.mimeType = s.optionalText(mimeType_);
  row.fileName = s.optionalText(fileName_);
  row.fileSize = s.optionalInt64(fileSize_);
  row.seconds = s.optionalInt64(seconds_);
  row.width = s.optionalInt64(width_);
  row.height = s.optionalInt64(height_);
  row.mediaRaw = s.optionalBlob(mediaRaw_);
  row.isEdited = s.int64(isEdited_) != 0;
  row.isDeleted = s.int64(isDeleted_) != 0;
  row.isRead = s.int64(isRead_) != 0;
  row.status = s.optionalText(status_);
  return row;
}

OutboxColumns::OutboxColumns(const Statement& s)
    : id_(column(s, "id")),
      account_(column(s, "account")),
      chat_(column(s, "chat")),
      record_(column(s, "record")),
      sendAt_(column(s, "sendAt")),
      sendBy_(column(s, "sendBy")),
      state_(column(s, "state")),
      detail_(column(s, "detail")),
      sentId_(column(s, "sentId")),
      finishedAt_(column(s, "finishedAt")),
      createdAt_(column(s, "createdAt")) {}

Store::OutboxRow OutboxColumns::read(const Statement& s) const {
  Store::OutboxRow row;
  row.id = s.text(id_);
  row.account = Account(s.text(account_));
  row.chat = s.text(chat_);
  // The record comes out as a string and is copied byte by byte into the row's own container type.
  std::string record = s.text(record_);
  row.record.assign(record.begin(), record.end());
  row.sendAt = dateFromUnix(s.real(sendAt_));
  // Picks the optional overload: a NULL deadline stays an empty optional instead of turning into
  // 1970.
  row.sendBy = dateFromUnix(s.optionalReal(sendBy_));
  // A state this build does not know may or may not have gone: uncertain.
  row.state = fromRawValue<Store::ScheduledState>(s.text(state_))
                  .value_or(Store::ScheduledState::uncertain);
  row.detail = s.optionalText(detail_);
  row.sentId = s.optionalText(sentId_);
  row.finishedAt = dateFromUnix(s.optionalReal(finishedAt_));
  row.createdAt = dateFromUnix(s.real(createdAt_));
  return row;
}

std::vector<Store::MessageRow> readMessages(Statement& statement) {
  std::vector<Store::MessageRow> result;
  // The first step comes before the name lookup, so an empty result returns without checking the
  // columns. The do-while then reads this first row before it steps again; a plain while loop
  // would skip it.
  if (!statement.step()) return result;
  MessageColumns columns(statement);
  do {
    result.push_back(columns.read(statement));
  } while (statement.step());
  return result;
}

std::vector<Store::OutboxRow> readOutbox(Statement& statement) {
  std::vector<Store::OutboxRow> result;
  if (!statement.step()) return result;
  OutboxColumns columns(statement);
  do {
    result.push_back(columns.read(statement));
  } while (statement.step());
  return result;
}

// Positions 0 to 10 must match both the chat-list statements and `chatAloneColumns`; a column put
// in the middle would shift the later fields without an error.
Store::ChatRow readChat(const Statement& select) {
  Store::ChatRow row;
  row.jid = select.text(0);
  row.name = select.optionalText(1);
  row.isGroup = select.int64(2) != 0;
  row.archived = select.int64(3) != 0;
  row.lastMessageAt = select.optionalReal(4);
  row.unreadCount = select.int64(5);
  // A NULL kind, as in `chatAloneColumns`, leaves `lastKind` as the new row has it.
  if (auto kind = select.optionalText(6)) row.lastKind = MessageKind::fromText(*kind);
  row.lastText = select.optionalText(7);
  row.lastDeleted = select.int64(8) != 0;
  row.lastFromMe = select.int64(9) != 0;
  row.pushName = select.optionalText(10);
  return row;
}

std::vector<Store::ChatRow> readChats(Statement& select) {
  std::vector<Store::ChatRow> result;
  while (select.step())
    result.push_back(readChat(select));
  return result;
}

// The backslash is escaped first so that the escapes added for % and _ stay
// escapes.
std::string containsPattern(const std::string& text) {
  // "50%" becomes "%50\%%": open start, escaped percent sign, open end. Empty text gives "%%",
  // which matches every text that is not NULL.
  std::string pattern = "%";
  for (char c : text) {
    // Going byte by byte is enough for UTF-8, since the bytes of a multi-byte character never
    // equal these three ASCII characters.
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace parlorix::rows
