// The chat list's reads at scale.
#include <utility>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

// Packs an account's JIDs into one string, with a start and a length for each chat, which spares
// an allocation per chat. JIDs of 10 and 12 characters give starts 0 and 10 and a string of 22.
std::shared_ptr<const Store::ChatSet> Store::chatSet(const Account& account) const {
  return writer_->read([&](Connection& db) {
    return keptlists::keptOrRead(db, "wa_chat", account, keptMutex_, keptChats_, [&] {
      auto set = std::make_shared<ChatSet>();
      auto select = db.prepare("SELECT jid, archived FROM wa_chat WHERE account = ?");
      select.with(account);
      while (select.step()) {
        // The view points into SQLite's current row and ends with the next step, so the text is
        // copied below before the loop goes on.
        auto jid = select.textView(0);
        // The string's size before the append is where this JID will start, so the two statements
        // cannot change places. A start is kept and not a pointer because growing the string may
        // move it.
        set->chats.push_back(ChatSet::Chat{set->jids.size(), static_cast<std::uint32_t>(jid.size()),
                                           select.int64(1) != 0});
        set->jids.append(jid);
      }
      return set;
    });
  });
}

// Visits the chats of several accounts in one order without loading them all: each walk holds one
// row, and the read ends as soon as visit returns false. The account given to visit is its
// position in accounts, and the JID is a view that holds only during that call.
void Store::walkChats(const std::vector<Account>& accounts, const ChatVisit& visit) const {
  writer_->read([&](Connection& db) {
    // Two walks of the recency index per account, chats with a time and
    // chats without, merged: a chat never active stands at time 0, before
    // chats of earlier times, which the index puts before it.
    struct Walk {
      Statement chats;
      std::size_t account;
      bool never;
      // True while the walk stands on a row; a finished walk is passed over in the merge.
      bool more = false;
      // Stays 0 for the walk of chats without a time, whose column is NULL.
      double time = 0;
      void next() {
        more = chats.step();
        if (more && !never) time = chats.real(2);
      }
    };
    std::vector<Walk> walks;
    walks.reserve(accounts.size() * 2);
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      for (bool never : {false, true}) {
        auto& walk = walks.emplace_back(
            Walk{db.prepare("SELECT jid, archived, lastMessageAt FROM wa_chat WHERE account = ?1 "
                            "AND (lastMessageAt IS NULL) = ?2 ORDER BY lastMessageAt DESC, jid"),
                 a, never});
        walk.chats.with(accounts[a], never);
        // Each walk must stand on its first row before the merge compares them.
        walk.next();
      }
    }
    for (;;) {
      // Newest first; of equal times the earlier account, and in an
      // account a chat with a time before one without (the walks' order).
      Walk* best = nullptr;
      // The strict comparison leaves equal times to the walk met first. With heads at 50, 0 (never
      // active) and 70, the third is visited first and its walk alone moves on.
      for (auto& walk : walks) {
        if (walk.more && (best == nullptr || walk.time > best->time)) best = &walk;
      }
      if (best == nullptr) return;
      if (!visit(best->account, best->chats.textView(0), best->chats.int64(1) != 0, best->time))
        return;
      // Stepping only after the visit keeps the row under the JID's view in place.
      best->next();
    }
  });
}

// Gathers the names a chat may be shown by. The left joins keep chats that have no push name or
// contact. The result comes from several tables, so it is kept under several versions and not just
// that of wa_chat.
std::shared_ptr<const Store::ChatNames> Store::chatNames(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto now = keptlists::versions(db, {"wa_chat", "rx_contact", "chat_names"}, account);
    return keptlists::keptAt(now, account, keptMutex_, keptChatNames_, [&] {
      auto names = std::make_shared<ChatNames>();
      auto select = db.prepare(
          "SELECT c.jid, c.archived, c.name, p.pushName, s.pushName, k.jid, k.phone, k.name, "
          "k.pushName, k.businessName FROM wa_chat c "
          "LEFT JOIN wa_chat_push p ON p.account = c.account AND p.chat = c.jid "
          "LEFT JOIN wa_sender_push s ON s.account = c.account AND s.sender = c.jid "
          "LEFT JOIN rx_contact k ON k.account = c.account AND k.jid = c.jid "
          "WHERE c.account = ?");
      select.with(account);
      while (select.step()) {
        ChatNames::Chat chat{select.text(0),         select.int64(1) != 0,   select.optionalText(2),
                             select.optionalText(3), select.optionalText(4), std::nullopt};
        // A contact row may hold no name at all, so its jid tells whether the join found one.
        if (auto jid = select.optionalText(5)) {
          chat.contact = ContactRow{std::move(*jid), select.optionalText(6), select.optionalText(7),
                                    select.optionalText(8), select.optionalText(9)};
        }
        names->chats.push_back(std::move(chat));
      }
      return names;
    });
  });
}

// The inner join drops unread marks whose chat has no row in wa_chat. The archived flag comes from
// that table, which is why its version counts here too.
std::shared_ptr<const Store::UnreadChats> Store::unreadChats(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto now = keptlists::versions(db, {"wa_chat", "rx_unread"}, account);
    return keptlists::keptAt(now, account, keptMutex_, keptUnreadChats_, [&] {
      auto unread = std::make_shared<UnreadChats>();
      auto select = db.prepare(
          "SELECT u.chat, c.archived FROM rx_unread u "
          "JOIN wa_chat c ON c.account = u.account AND c.jid = u.chat WHERE u.account = ?");
      select.with(account);
      while (select.step())
        unread->chats.emplace_back(select.text(0), select.int64(1) != 0);
      // The same JIDs once more, for asking whether a chat is unread without going through the
      // list.
      for (const auto& chat : unread->chats)
        unread->jids.insert(chat.first);
      return unread;
    });
  });
}

}  // namespace parlorix
