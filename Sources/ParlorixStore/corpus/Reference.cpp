/*
 * Answers the chat-list, message and push-name queries by filtering on account, chat and sender
 * texts rebuilt from the key tables. Messages are read through the one joined subquery defined
 * below, so conditions can name `account`, `chat` and `sender` without knowing the number keys.
 * Each function prepares its statement on the caller's connection and binds in placeholder order;
 * chats and messages then go through the shared row readers.
 */
#include "ParlorixStore/corpus/Reference.hpp"

#include <variant>

#include "ParlorixStore/StoreRows.hpp"

namespace parlorix::corpus::reference {

// The message rows with their account, chat and sender texts, as the table
// held them before it named them by number.
#define PARLORIX_MESSAGES_WITH_TEXTS                                                     \
  "(SELECT m.rowid AS rowid, k.account AS account, k.jid AS chat, s.jid AS sender, m.* " \
  "FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey "                           \
  "JOIN wa_sender_key s ON s.key = m.senderKey)"

// The subquery's `rowid` alias is what lets `l` join on the row number of the chat's newest
// message. The LEFT JOIN keeps a chat without messages, its message columns NULL. Chats with a
// NULL lastMessageAt come last, since `IS NULL` gives 0 for dated chats and 0 sorts before 1.
const char* const chatListSQL =
    "SELECT c.jid, c.name, c.isGroup, c.archived, c.lastMessageAt, "
    "(SELECT COUNT(*) FROM " PARLORIX_MESSAGES_WITH_TEXTS
    " m WHERE m.account = c.account AND m.chat = c.jid "
    "AND m.fromMe = 0 AND m.isRead = 0) AS unreadCount, "
    "l.kind, l.text, l.isDeleted, l.fromMe, "
    "(SELECT p.pushName FROM " PARLORIX_MESSAGES_WITH_TEXTS
    " p WHERE p.account = c.account AND p.chat = c.jid "
    "AND p.fromMe = 0 AND p.pushName IS NOT NULL ORDER BY p.timestamp DESC LIMIT 1) AS pushName "
    "FROM wa_chat c "
    "LEFT JOIN " PARLORIX_MESSAGES_WITH_TEXTS
    " l ON l.rowid = (SELECT n.rowid FROM " PARLORIX_MESSAGES_WITH_TEXTS
    " n "
    "WHERE n.account = c.account AND n.chat = c.jid ORDER BY n.timestamp DESC LIMIT 1) "
    "WHERE c.account = ? AND (? IS NULL OR c.jid = ?) "
    "ORDER BY c.lastMessageAt IS NULL, c.lastMessageAt DESC";

std::vector<Store::ChatRow> chats(Connection& db, const Account& account,
                                  const std::optional<std::string>& jid) {
  auto select = db.prepare(chatListSQL);
  select.with(account, jid, jid);
  return rows::readChats(select);
}

std::vector<Store::MessageRow> messages(Connection& db, const Account& account,
                                        const Store::MessageQuery& query) {
  // An empty chat list matches nothing, while an unset one does not limit the chat. An empty
  // `kinds` or `text` further down counts as unset instead.
  if (query.chats && query.chats->empty()) return {};
  std::string conditions = "account = ?";
  // Grows in step with `conditions`: each `?` added there needs its value appended here in the
  // same order, as binding goes by position.
  std::vector<std::variant<std::string, std::int64_t, double>> values;
  values.emplace_back(account.text());
  if (query.chat) {
    conditions += " AND chat = ?";
    values.emplace_back(*query.chat);
  }
  if (query.chats) {
    conditions += " AND chat IN (" + placeholders(query.chats->size()) + ")";
    for (const auto& jid : *query.chats)
      values.emplace_back(jid);
  }
  if (query.text && !query.text->empty()) {
    std::string pattern = "%";
    // Wildcards in the searched text are escaped to match literally: a folded `50%` becomes
    // `%50\%%`, where only the first and last signs are wildcards.
    for (char c : Store::fold(query.text).value_or("")) {
      if (c == '\\' || c == '%' || c == '_') pattern += '\\';
      pattern += c;
    }
    pattern += '%';
    // The EXISTS part reaches the outer row as `wa_message`, so the final statement must give the
    // joined subquery that alias.
    conditions +=
        " AND (parlorix_fold(text) LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM rx_media_text t "
        "WHERE t.account = wa_message.account AND t.chat = wa_message.chat "
        "AND t.messageId = wa_message.id AND t.foldedText LIKE ? ESCAPE '\\'))";
    values.emplace_back(pattern);
    values.emplace_back(pattern);
  }
  if (query.sender) {
    conditions += " AND (sender = ? OR rawSender = ?)";
    values.emplace_back(*query.sender);
    values.emplace_back(*query.sender);
  }
  if (query.fromMe) {
    conditions += " AND fromMe = ?";
    values.emplace_back(static_cast<std::int64_t>(*query.fromMe ? 1 : 0));
  }
  if (query.kinds && !query.kinds->empty()) {
    conditions += " AND kind IN (" + placeholders(query.kinds->size()) + ")";
    for (const auto& kind : *query.kinds)
      values.emplace_back(std::string(kind.name()));
  }
  if (query.unreadOnly) conditions += " AND fromMe = 0 AND isRead = 0";
  if (query.since) {
    conditions += " AND timestamp >= ?";
    values.emplace_back(rows::unixSeconds(*query.since));
  }
  if (query.before) {
    conditions += " AND timestamp < ?";
    values.emplace_back(rows::unixSeconds(*query.before));
  }
  // Messages of the same second are ordered by rowid, so that pages cut by LIMIT and OFFSET
  // neither repeat nor skip one while the table is unchanged.
  auto select = db.prepare("SELECT * FROM " PARLORIX_MESSAGES_WITH_TEXTS " wa_message WHERE " +
                           conditions + "\nORDER BY timestamp DESC, rowid DESC LIMIT ? OFFSET ?");
  int index = 0;
  for (const auto& value : values)
    std::visit([&](const auto& v) { select.bind(++index, v); }, value);
  select.bind(++index, query.limit);
  select.bind(++index, query.offset);
  return rows::readMessages(select);
}

// The inner MAX looks only at messages that carry a push name, so a newer message without one does
// not hide the name. Names come back in no set order, and repeated ones stay repeated.
std::vector<std::string> lastPushNames(Connection& db, const Account& account,
                                       const std::string& sender) {
  // A walk of every message: as it ran before the push-name index existed.
  auto select = db.prepare("SELECT pushName FROM " PARLORIX_MESSAGES_WITH_TEXTS
                           " WHERE account = ?1 AND sender = ?2 "
                           "AND pushName IS NOT NULL AND timestamp = (SELECT MAX(timestamp) "
                           "FROM " PARLORIX_MESSAGES_WITH_TEXTS
                           " WHERE account = ?1 AND sender = ?2 AND pushName IS NOT NULL)");
  select.with(account, sender);
  std::vector<std::string> names;
  while (select.step())
    names.push_back(select.text(0));
  return names;
}

#undef PARLORIX_MESSAGES_WITH_TEXTS

}  // namespace parlorix::corpus::reference
