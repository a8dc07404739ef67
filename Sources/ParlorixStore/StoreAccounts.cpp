// The accounts that have data, deleting one, and moving what WhatsApp filed
// under a LID to the person's phone-number JID.
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/PushNames.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

void refileMirror(Connection& db, const Account& account, const std::string& lid,
                  const std::string& phone) {
  // Messages of the LID chat join the phone chat; where the phone chat
  // already holds the same id, its copy wins and the LID's is dropped. The
  // phone chat is numbered first when the LID's messages are to join it.
  db.prepare(
        "INSERT OR IGNORE INTO wa_chat_key (account, jid) SELECT ?3, ?1 WHERE EXISTS "
        "(SELECT 1 FROM wa_message WHERE chatKey = " +
        messagekeys::chatKeyOf("?3", "?2") + ")")
      .with(phone, lid, account)
      .run();
  db.prepare(
        "UPDATE OR IGNORE wa_message SET chatKey = " + messagekeys::chatKeyOf("?3", "?1") +
        ", rawChat = COALESCE(rawChat, ?2) WHERE chatKey = " + messagekeys::chatKeyOf("?3", "?2"))
      .with(phone, lid, account)
      .run();
  auto orphaned = pushnames::sendersInChat(db, account, lid);
  db.prepare("DELETE FROM wa_message WHERE chatKey = " + messagekeys::chatKeyOf("?", "?"))
      .with(account, lid)
      .run();
  // The same for the LID as a sender: the phone is numbered as a sender
  // first when the LID is one.
  db.prepare(
        "INSERT OR IGNORE INTO wa_sender_key (account, jid) SELECT ?3, ?1 WHERE EXISTS "
        "(SELECT 1 FROM wa_sender_key WHERE account = ?3 AND jid = ?2)")
      .with(phone, lid, account)
      .run();
  db.prepare("UPDATE wa_message SET senderKey = " + messagekeys::senderKeyOf("?3", "?1") +
             ", rawSender = COALESCE(rawSender, ?2) WHERE accountKey = " +
             messagekeys::accountKeyOf("?3") +
             " AND senderKey = " + messagekeys::senderKeyOf("?3", "?2"))
      .with(phone, lid, account)
      .run();
  pushnames::refiled(db, account, lid, phone, orphaned);

  db.prepare("UPDATE OR IGNORE wa_reaction SET chat = ? WHERE account = ? AND chat = ?")
      .with(phone, account, lid)
      .run();
  db.prepare("DELETE FROM wa_reaction WHERE account = ? AND chat = ?").with(account, lid).run();
  db.prepare("UPDATE OR IGNORE wa_reaction SET sender = ? WHERE account = ? AND sender = ?")
      .with(phone, account, lid)
      .run();
  db.prepare("DELETE FROM wa_reaction WHERE account = ? AND sender = ?").with(account, lid).run();

  auto select = db.prepare(
      "SELECT name, isGroup, archived, lastMessageAt FROM wa_chat WHERE account = ? AND jid = ?");
  select.with(account, lid);
  if (!select.step()) return;
  auto name = select.optionalText(0);
  auto isGroup = select.int64(1);
  auto archived = select.int64(2);
  auto lastMessageAt = select.optionalReal(3);
  // The phone chat keeps its own name and flags; it learns a missing name
  // and the later of the two last-message times.
  db.prepare(
        "INSERT INTO wa_chat (account, jid, name, isGroup, archived, lastMessageAt) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (account, jid) DO UPDATE SET "
        "name = COALESCE(wa_chat.name, excluded.name), "
        "lastMessageAt = CASE WHEN wa_chat.lastMessageAt IS NULL THEN excluded.lastMessageAt "
        "WHEN excluded.lastMessageAt IS NULL THEN wa_chat.lastMessageAt "
        "ELSE MAX(wa_chat.lastMessageAt, excluded.lastMessageAt) END")
      .with(account, phone, name, isGroup, archived, lastMessageAt)
      .run();
  db.prepare("DELETE FROM wa_chat WHERE account = ? AND jid = ?").with(account, lid).run();
}

}  // namespace

std::vector<std::string> Store::storedLIDs(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto select = db.prepare(
        "SELECT jid FROM wa_chat WHERE account = ?1 AND isGroup = 0 AND jid LIKE '%@lid' "
        "UNION SELECT " +
        messagekeys::senderJidOf("senderKey") +
        " FROM wa_message WHERE accountKey = " + messagekeys::accountKeyOf("?1") +
        " AND senderKey IN (SELECT key FROM wa_sender_key WHERE account = ?1 "
        "AND jid LIKE '%@lid') "
        "UNION SELECT sender FROM wa_reaction WHERE account = ?1 AND sender LIKE '%@lid' "
        "ORDER BY 1");
    select.with(account);
    std::vector<std::string> lids;
    while (select.step())
      lids.push_back(select.text(0));
    return lids;
  });
}

std::int64_t Store::refile(const Account& account,
                           const std::map<std::string, std::string>& lidToPhone) {
  if (lidToPhone.empty()) return 0;
  return writer_->write([&](Connection& db) {
    std::int64_t refiled = 0;
    // std::map already iterates by LID, ascending.
    for (const auto& [lid, phone] : lidToPhone) {
      if (lid == phone) continue;
      std::int64_t before = db.totalChanges();
      refileMirror(db, account, lid, phone);
      refileCatalogue(db, account, lid, phone);
      if (db.totalChanges() > before) ++refiled;
    }
    return refiled;
  });
}

std::vector<Account> Store::accounts() const {
  return writer_->read([&](Connection& db) {
    // From one account to the next through the key index: a few lookups
    // rather than a walk over every chat.
    auto select = db.prepare(
        "WITH RECURSIVE next (account) AS (SELECT MIN(account) FROM wa_chat "
        "UNION ALL SELECT (SELECT MIN(account) FROM wa_chat WHERE account > next.account) "
        "FROM next WHERE next.account IS NOT NULL) "
        "SELECT account FROM next WHERE account IS NOT NULL");
    std::vector<Account> result;
    while (select.step())
      result.emplace_back(select.text(0));
    return result;
  });
}

void Store::deleteAccount(const Account& account) {
  // Settings, session handles and the activity log belong to no account.
  // The messages name the account, its chats and its senders by number;
  // the numbers go last, with the texts they keep, and are never given
  // again.
  static const char* const tables[] = {
      "wa_chat",       "wa_reaction",  "wa_pending_change", "rx_chat_ref",
      "rx_person_ref", "rx_chat_rule", "rx_person_rule",    "rx_contact",
      "rx_media_text", "rx_outbox",    "rx_draft",          "wa_sender_push",
      "wa_chat_push",  "wa_chat_key",  "wa_sender_key",     "wa_account_key"};
  writer_->write([&](Connection& db) {
    messageKeys_.forget(account.text());
    db.prepare("DELETE FROM wa_message WHERE accountKey = " + messagekeys::accountKeyOf("?"))
        .with(account)
        .run();
    for (const char* table : tables) {
      db.prepare(std::string("DELETE FROM ") + table + " WHERE account = ?").with(account).run();
    }
  });
}

}  // namespace parlorix
