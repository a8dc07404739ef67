// The chat list's walk over every chat of an account.
#include <unordered_map>
#include <utility>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

Store::ChatOrder Store::chatOrder(const std::string& account, bool countUnread) const {
  return writer_->read([&](Connection& db) {
    // Unread messages are few: counted in one pass over their index, and
    // only when the caller filters by them (each is a row read from the
    // message table, which grows with the store).
    std::vector<std::pair<std::string, std::int64_t>> unreadRows;
    std::unordered_map<std::string_view, std::int64_t> unread;
    if (countUnread) {
      auto count = db.prepare(
          "SELECT chat, COUNT(*) FROM wa_message WHERE account = ? AND fromMe = 0 "
          "AND isRead = 0 GROUP BY chat");
      count.with(account);
      while (count.step())
        unreadRows.emplace_back(count.text(0), count.int64(1));
      for (const auto& [chat, number] : unreadRows)
        unread.emplace(chat, number);
    }
    // The recency index holds every column read here: a walk of the index
    // alone, in the list's order.
    auto select = db.prepare(
        "SELECT jid, archived, lastMessageAt FROM wa_chat WHERE account = ? "
        "ORDER BY lastMessageAt IS NULL, lastMessageAt DESC, jid");
    select.with(account);
    ChatOrder order;
    while (select.step()) {
      auto jid = select.textView(0);
      ChatOrder::Chat chat;
      chat.jidStart = order.jids.size();
      chat.jidSize = static_cast<std::uint32_t>(jid.size());
      chat.archived = select.int64(1) != 0;
      chat.lastActive = select.isNull(2) ? 0 : select.real(2);
      if (countUnread) {
        if (auto found = unread.find(jid); found != unread.end()) chat.unreadCount = found->second;
      }
      order.jids.append(jid);
      order.chats.push_back(chat);
    }
    return order;
  });
}

}  // namespace parlorix
