// Folding the WhatsApp service's reports into the mirror tables.
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/PushNames.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

using rows::nonEmpty;

// A stored text of the message itself, which outlives the statement's row.
std::optional<Borrowed> borrowed(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return Borrowed{*text};
}

// Who sent a change and where. A change only ever touches a message of its
// own chat, and only its author may change it (anyone may delete in a
// group, where admins delete others' messages).
struct Origin {
  std::string chat;
  std::optional<std::string> rawChat;
  std::string sender;
  std::optional<std::string> rawSender;
  bool fromMe = false;
};

// Two addresses name the same party when any of their forms agree: a stored
// message may already carry its phone JID while the change still comes
// under the LID, or the other way round.
bool sameAddress(const std::string& a, const std::optional<std::string>& rawA, const std::string& b,
                 const std::optional<std::string>& rawB) {
  return a == b || (rawA && *rawA == b) || (rawB && a == *rawB) || (rawA && rawB && *rawA == *rawB);
}

struct Target {
  std::int64_t rowid = 0;
  std::string chat;
  std::optional<std::string> rawChat;
  std::string sender;
  std::optional<std::string> rawSender;
  bool fromMe = false;
};

bool mayChange(const MessageKind& kind, const Origin& origin, const Target& target, bool isGroup) {
  bool author = origin.fromMe ? target.fromMe
                              : !target.fromMe && sameAddress(origin.sender, origin.rawSender,
                                                              target.sender, target.rawSender);
  if (author) return true;
  return kind == MessageKind::revoke && isGroup;
}

class Ingest {
 public:
  using ChatRows = std::unordered_map<std::string, std::int64_t>;

  Ingest(Connection& connection, const Account& account, ChatRows& chatRows,
         messagekeys::Kept& keys)
      : db_(connection),
        account_(account),
        chatRows_(chatRows),
        keys_(connection, keys, account.text()) {
    // Parked changes are rare: when the account has none, no new message
    // needs to look for them.
    anyParked_ = db_.prepare("SELECT 1 FROM wa_pending_change WHERE account = ? LIMIT 1")
                     .with(account_)
                     .step();
  }

  // What the batch learnt once per chat and per sender, at its end.
  void finish() {
    touchChats();
    pushNames_.write(db_, account_);
  }

  // Touches each chat of the batch once: a new chat takes the group flag of
  // its first message, and every chat the newest time of its messages. A
  // chat that already has a newer time is left as it is, so that its row
  // and its place in the recency index are not rewritten. An update, and an
  // insert only for a chat it did not find newer: the rows an upsert would
  // leave, at about a fifth less time per chat, and a history batch touches
  // hundreds. The insert names no conflict rule: SQLite documents a
  // statement's rule as overriding those of the triggers it fires.
  //
  // A chat is reached by the rowid an earlier batch found it under, which
  // spares the walk of the key's index (a quarter of a touch's work); the
  // key is checked with it, so a stale rowid touches nothing and the chat is
  // looked up by its key again.
  void touchChats() {
    if (chatOrder_.empty()) return;
    auto touch = db_.prepare(
        "UPDATE wa_chat SET lastMessageAt = MAX(COALESCE(lastMessageAt, 0), ?4) "
        "WHERE rowid = ?1 AND account = ?2 AND jid = ?3 "
        "AND (lastMessageAt IS NULL OR lastMessageAt < ?4)");
    std::optional<Statement> present;
    std::optional<Statement> find;
    std::optional<Statement> add;
    for (const auto& jid : chatOrder_) {
      const auto& newest = touched_.at(jid);
      auto row = chatRows_.find(jid);
      if (row != chatRows_.end()) {
        touch.reset();
        touch.with(row->second, Borrowed{account_.text()}, Borrowed{jid}, newest.newest).run();
        if (db_.changes() > 0) continue;
        if (!present) {
          present.emplace(
              db_.prepare("SELECT 1 FROM wa_chat WHERE rowid = ?1 AND account = ?2 AND jid = ?3"));
        }
        present->reset();
        if (present->with(row->second, Borrowed{account_.text()}, Borrowed{jid}).step()) continue;
        chatRows_.erase(row);
      }
      if (!find) {
        find.emplace(
            db_.prepare("SELECT rowid, lastMessageAt IS NULL OR lastMessageAt < ?3 FROM wa_chat "
                        "WHERE account = ?1 AND jid = ?2"));
      }
      find->reset();
      if (find->with(Borrowed{account_.text()}, Borrowed{jid}, newest.newest).step()) {
        const auto rowid = find->int64(0);
        const bool older = find->int64(1) != 0;
        chatRows_.emplace(jid, rowid);
        if (!older) continue;
        touch.reset();
        touch.with(rowid, Borrowed{account_.text()}, Borrowed{jid}, newest.newest).run();
        continue;
      }
      if (!add) {
        add.emplace(db_.prepare(
            "INSERT INTO wa_chat (account, jid, name, isGroup, archived, lastMessageAt) "
            "SELECT ?1, ?2, NULL, ?3, 0, ?4 WHERE NOT EXISTS "
            "(SELECT 1 FROM wa_chat WHERE account = ?1 AND jid = ?2)"));
      }
      add->reset();
      add->with(Borrowed{account_.text()}, Borrowed{jid}, newest.isGroup, newest.newest).run();
      if (db_.changes() > 0) chatRows_.emplace(jid, db_.lastInsertRowid());
    }
  }

  void react(const Wire::Message& m) {
    if (!m.targetId || m.targetId->empty()) return;
    auto timestamp = static_cast<double>(m.timestamp);
    if (m.text && !m.text->empty()) {
      db_.prepare(
             "INSERT INTO wa_reaction (account, chat, messageId, sender, emoji, timestamp) "
             "VALUES (?, ?, ?, ?, ?, ?) "
             "ON CONFLICT (account, chat, messageId, sender) DO UPDATE SET "
             "emoji = excluded.emoji, timestamp = excluded.timestamp "
             "WHERE excluded.timestamp >= wa_reaction.timestamp")
          .with(account_, m.chat, *m.targetId, m.sender, *m.text, timestamp)
          .run();
    } else {
      // A withdrawal removes only what it has seen: a later reaction stays.
      db_.prepare(
             "DELETE FROM wa_reaction WHERE account = ? AND chat = ? AND messageId = ? "
             "AND sender = ? AND timestamp <= ?")
          .with(account_, m.chat, *m.targetId, m.sender, timestamp)
          .run();
    }
  }

  void change(const MessageKind& kind, const std::string& targetId,
              const std::optional<std::string>& text, double timestamp, const Origin& origin,
              bool isGroup) {
    if (targetId.empty()) return;
    std::vector<Target> targets = targetsInChat(targetId, origin);
    if (targets.empty()) {
      park(kind, targetId, text, timestamp, origin);
      return;
    }
    for (const auto& target : targets) {
      if (!mayChange(kind, origin, target, isGroup)) continue;
      if (kind == MessageKind::revoke) {
        revoke(target, targetId);
      } else {
        edit(target, text);
      }
    }
  }

  // True when the message is new.
  bool insert(const Wire::Message& m, const std::string& source) {
    bool isRead = !(source == "live" && !m.fromMe);
    std::optional<Borrowed> status;
    if (m.fromMe && source != "history") status = Borrowed{"sent"};
    auto timestamp = static_cast<double>(m.timestamp);

    // One statement for the whole batch, reset between rows.
    if (!insert_) {
      insert_.emplace(db_.prepare(
          "INSERT OR IGNORE INTO wa_message (accountKey, chatKey, id, senderKey, rawChat, "
          "rawSender, "
          "pushName, fromMe, timestamp, kind, text, quotedId, mimeType, fileName, "
          "fileSize, seconds, width, height, mediaRaw, isRead, status) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    }
    auto& insert = *insert_;
    // The texts are the message's own, kept until the next row resets the
    // statement. Its fold is not stored: search folds the texts it reads.
    insert.reset();
    // An empty address or media type is no value: stored as one, an empty
    // raw chat would become the address used towards WhatsApp.
    insert.with(keys_.account(), keys_.chat(m.chat), Borrowed{m.id}, keys_.sender(m.sender),
                borrowed(m.rawChat), borrowed(m.rawSender), borrowed(m.pushName), m.fromMe,
                timestamp, Borrowed{m.kind}, borrowed(m.text), borrowed(m.quotedId));
    if (m.media) {
      const auto& media = *m.media;
      insert.bind(13, borrowed(media.mimeType));
      insert.bind(14, borrowed(media.fileName));
      insert.bind(15, asInt64(media.fileSize));
      insert.bind(16, asInt64(media.seconds));
      insert.bind(17, asInt64(media.width));
      insert.bind(18, asInt64(media.height));
      insert.bind(19, media.raw);
    }
    insert.bind(20, isRead);
    insert.bind(21, status);
    insert.run();
    bool inserted = db_.changes() > 0;
    if (inserted) {
      pushNames_.stored(m.chat, m.sender, m.fromMe, nonEmpty(m.pushName), timestamp,
                        db_.lastInsertRowid());
    }

    auto [touch, first] = touched_.try_emplace(m.chat, Touch{m.isGroup, timestamp});
    if (first) {
      chatOrder_.push_back(m.chat);
    } else {
      touch->second.newest = std::max(touch->second.newest, timestamp);
    }

    if (inserted && anyParked_) replayParked(m);
    return inserted;
  }

 private:
  template <class I>
  static std::optional<std::int64_t> asInt64(const std::optional<I>& value) {
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }

  // By the index of ids, each row of the id then checked for the account
  // (`+accountKey` keeps SQLite off the account's time index).
  std::vector<Target> targetsInChat(const std::string& targetId, const Origin& origin) {
    std::vector<Target> targets;
    auto select = db_.prepare("SELECT rowid, " + messagekeys::chatJidOf("chatKey") + ", rawChat, " +
                              messagekeys::senderJidOf("senderKey") +
                              ", rawSender, fromMe FROM wa_message WHERE +accountKey = " +
                              messagekeys::accountKeyOf("?") + " AND id = ?");
    select.with(Borrowed{account_.text()}, targetId);
    while (select.step()) {
      Target target{select.int64(0), select.text(1),         select.optionalText(2),
                    select.text(3),  select.optionalText(4), select.int64(5) != 0};
      if (sameAddress(origin.chat, origin.rawChat, target.chat, target.rawChat)) {
        targets.push_back(std::move(target));
      }
    }
    return targets;
  }

  void revoke(const Target& target, const std::string& targetId) {
    db_.prepare(
           "UPDATE wa_message SET isDeleted = 1, text = NULL, foldedText = NULL, "
           "mediaRaw = NULL, fileName = NULL, isRead = 1 WHERE rowid = ?")
        .with(target.rowid)
        .run();
    // What was read out of its voice or image goes with it.
    db_.prepare("DELETE FROM rx_media_text WHERE account = ? AND chat = ? AND messageId = ?")
        .with(account_, target.chat, targetId)
        .run();
  }

  void edit(const Target& target, const std::optional<std::string>& text) {
    auto stored = nonEmpty(text);
    db_.prepare(
           "UPDATE wa_message SET text = ?, foldedText = NULL, isEdited = 1 "
           "WHERE rowid = ? AND isDeleted = 0")
        .with(stored, target.rowid)
        .run();
  }

  void park(const MessageKind& kind, const std::string& targetId,
            const std::optional<std::string>& text, double timestamp, const Origin& origin) {
    anyParked_ = true;
    db_.prepare(
           "INSERT INTO wa_pending_change (account, targetId, kind, text, timestamp, chat, "
           "rawChat, sender, rawSender, fromMe) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
           "ON CONFLICT (account, targetId, kind) DO UPDATE SET "
           "text = excluded.text, timestamp = excluded.timestamp, chat = excluded.chat, "
           "rawChat = excluded.rawChat, sender = excluded.sender, "
           "rawSender = excluded.rawSender, fromMe = excluded.fromMe "
           "WHERE excluded.timestamp >= wa_pending_change.timestamp")
        .with(account_, targetId, kind.name(), text, timestamp, origin.chat, origin.rawChat,
              origin.sender, origin.rawSender, origin.fromMe)
        .run();
  }

  struct Parked {
    MessageKind kind;
    std::optional<std::string> text;
    double timestamp = 0;
    std::optional<Origin> origin;  // none when parked by a build that kept no origin
  };

  void replayParked(const Wire::Message& m) {
    std::vector<Parked> parked;
    {
      auto select = db_.prepare(
          "SELECT kind, text, timestamp, chat, rawChat, sender, rawSender, fromMe "
          "FROM wa_pending_change WHERE account = ? AND targetId = ? ORDER BY timestamp");
      select.with(account_, m.id);
      while (select.step()) {
        Parked change{MessageKind::fromText(select.text(0)), select.optionalText(1), select.real(2),
                      std::nullopt};
        if (!select.isNull(3) && !select.isNull(5)) {
          change.origin = Origin{select.text(3), select.optionalText(4), select.text(5),
                                 select.optionalText(6), select.int64(7) != 0};
        }
        parked.push_back(std::move(change));
      }
    }
    if (parked.empty()) return;
    for (const auto& change : parked) {
      // A change meant for a message of the same id in another chat keeps
      // waiting for its own target.
      if (change.origin &&
          !sameAddress(change.origin->chat, change.origin->rawChat, m.chat, nonEmpty(m.rawChat))) {
        continue;
      }
      db_.prepare("DELETE FROM wa_pending_change WHERE account = ? AND targetId = ? AND kind = ?")
          .with(account_, m.id, change.kind.name())
          .run();
    }
    for (const auto& change : parked) {
      if (!change.origin) continue;
      if (!sameAddress(change.origin->chat, change.origin->rawChat, m.chat, nonEmpty(m.rawChat))) {
        continue;
      }
      this->change(change.kind, m.id, change.text, change.timestamp, *change.origin, m.isGroup);
    }
  }

  struct Touch {
    bool isGroup = false;
    double newest = 0;
  };

  Connection& db_;
  const Account& account_;
  ChatRows& chatRows_;
  messagekeys::Numbering keys_;
  std::optional<Statement> insert_;
  bool anyParked_ = false;
  std::map<std::string, Touch> touched_;
  std::vector<std::string> chatOrder_;
  pushnames::Batch pushNames_;
};

Origin originOf(const Wire::Message& m) {
  return Origin{m.chat, nonEmpty(m.rawChat), m.sender, nonEmpty(m.rawSender), m.fromMe};
}

}  // namespace

std::vector<Wire::Message> Store::ingest(const Account& account,
                                         const std::vector<Wire::Message>& messages,
                                         const std::string& source) {
  auto fresh = writer_->write([&](Connection& db) {
    Ingest ingest(db, account, chatRows_[account], messageKeys_);
    std::vector<Wire::Message> fresh;
    fresh.reserve(messages.size());
    for (const auto& m : messages) {
      const MessageKind kind = MessageKind::fromText(m.kind);
      if (kind == MessageKind::reaction) {
        ingest.react(m);
      } else if (kind == MessageKind::edit || kind == MessageKind::revoke) {
        ingest.change(kind, m.targetId.value_or(""), m.text, static_cast<double>(m.timestamp),
                      originOf(m), m.isGroup);
      } else if (ingest.insert(m, source)) {
        fresh.push_back(m);
      }
    }
    ingest.finish();
    // New and edited texts were queued for the search index.
    if (!messages.empty()) textsQueued(db);
    return fresh;
  });
  if (!messages.empty()) wakeIndexer();
  return fresh;
}

void Store::upsertChats(const Account& account, const std::vector<Wire::Chat>& chats) {
  writer_->write([&](Connection& db) {
    for (const auto& c : chats) {
      std::optional<bool> archived = c.archived;
      db.prepare(
            "INSERT INTO wa_chat (account, jid, name, isGroup, archived) "
            "VALUES (?1, ?2, ?3, ?4, COALESCE(?5, 0)) "
            "ON CONFLICT (account, jid) DO UPDATE SET name = COALESCE(?3, wa_chat.name), "
            "isGroup = ?4, archived = COALESCE(?5, wa_chat.archived)")
          .with(account, c.jid, nonEmpty(c.name), c.isGroup, archived)
          .run();
      if (c.unreadCount && *c.unreadCount > 0) {
        // Only marks unread: WhatsApp's count says how many of the newest
        // incoming messages are unread, not that older ones were read.
        db.prepare(
              "UPDATE wa_message SET isRead = 0 WHERE rowid IN (SELECT rowid FROM wa_message "
              "WHERE chatKey = " +
              messagekeys::chatKeyOf("?", "?") +
              " AND fromMe = 0 AND isDeleted = 0 ORDER BY timestamp DESC LIMIT ?)")
            .with(account, c.jid, static_cast<std::int64_t>(*c.unreadCount))
            .run();
      }
    }
  });
}

void Store::applyReceipt(const Account& account, const std::vector<std::string>& ids,
                         const std::string& receiptType, bool fromMe) {
  if (ids.empty()) return;
  if (fromMe) {
    if (receiptType != "read-self" && receiptType != "played-self" && receiptType != "read") {
      return;
    }
    writer_->write([&](Connection& db) {
      auto update = db.prepare(
          "UPDATE wa_message SET isRead = 1 WHERE +accountKey = " + messagekeys::accountKeyOf("?") +
          " AND fromMe = 0 AND id IN (" + placeholders(ids.size()) + ")");
      update.bind(1, account);
      for (std::size_t i = 0; i < ids.size(); ++i)
        update.bind(static_cast<int>(i) + 2, ids[i]);
      update.run();
    });
    return;
  }
  std::string status;
  std::vector<std::string> below;  // the statuses it may replace, besides none
  if (receiptType.empty()) {
    status = "delivered";
    below = {"sent"};
  } else if (receiptType == "read") {
    status = "read";
    below = {"sent", "delivered"};
  } else if (receiptType == "played") {
    status = "played";
    below = {"sent", "delivered", "read"};
  } else {
    return;
  }
  writer_->write([&](Connection& db) {
    auto update = db.prepare(
        "UPDATE wa_message SET status = ? WHERE +accountKey = " + messagekeys::accountKeyOf("?") +
        " AND fromMe = 1 AND id IN (" + placeholders(ids.size()) +
        ") AND (status IS NULL OR status IN (" + placeholders(below.size(), ", ") + "))");
    int index = 0;
    update.bind(++index, status);
    update.bind(++index, account);
    for (const auto& id : ids)
      update.bind(++index, id);
    for (const auto& s : below)
      update.bind(++index, s);
    update.run();
  });
}

std::int64_t Store::markRead(const Account& account, const std::string& chat,
                             const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  return writer_->write([&](Connection& db) {
    auto update = db.prepare(
        "UPDATE wa_message SET isRead = 1 WHERE chatKey = " + messagekeys::chatKeyOf("?", "?") +
        " AND isRead = 0 AND id IN (" + placeholders(ids.size()) + ")");
    int index = 0;
    update.bind(++index, account);
    update.bind(++index, chat);
    for (const auto& id : ids)
      update.bind(++index, id);
    update.run();
    return db.changes();
  });
}

}  // namespace parlorix
