/*
 * Stores the smaller per-account data: chat settings, message secrets, privacy tokens, the NCT
 * salt, and the buffers for incoming and outgoing events. Nearly every statement is limited to
 * our_jid, so accounts sharing a database stay apart. Message secrets and privacy tokens are
 * stored under JIDs without a device part and looked up under either identity of a person, through
 * the SQL that alternateOf builds. The decryption methods hand the caller's function to the
 * database's transactions, and the buffer methods can take part in them through the Context that
 * function receives.
 */
#include "velmora/store/sqlstore/SQLStore.hpp"

#include "velmora/store/sqlstore/LogSync.hpp"
#include "velmora/store/sqlstore/MassInsert.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore {

namespace {

// Two units are in use: muted_until, the privacy token times and server_timestamp are in seconds,
// while insert_timestamp and the retry buffer's timestamp are in milliseconds. Each column must be
// written, read and compared in its own unit, or the times are off by a factor of 1000.
std::int64_t unixSeconds(Time t) {
  return velmora::Unix(t);
}
std::int64_t unixMillis(Time t) {
  return velmora::UnixMilli(t);
}
Time fromSeconds(std::int64_t s) {
  return velmora::UnixTime(s);
}
Time fromMillis(std::int64_t ms) {
  return velmora::UnixMilliTime(ms);
}

// The other identity of the person a bound JID text names, through the LID
// map: the phone-number JID of a LID and back. `otherwise` is what the
// expression gives for JIDs on other servers.
std::string alternateOf(const std::string& param, const std::string& otherwise) {
  const std::string user(types::DefaultUserServer);
  // The 4 is the length of '@lid': for '555@lid', substr keeps 7 - 4 = 3 characters, '555', and
  // the subquery appends the phone-number server to the pn found. The other branch cuts the server
  // name plus its '@'. A device part would stay in the key and match no plain user, so callers
  // bind ToNonAD text. Without a mapping the subquery gives NULL, which equals nothing in a
  // comparison.
  return "(CASE"
         " WHEN " +
         param + " LIKE '%@lid' THEN (SELECT pn || '@" + user +
         "' FROM velmora_lid_map WHERE lid=substr(" + param + ", 1, length(" + param +
         ") - 4))"
         " WHEN " +
         param + " LIKE '%@" + user +
         "' THEN (SELECT lid || '@lid' FROM velmora_lid_map WHERE pn=substr(" + param +
         ", 1, length(" + param + ") - " + std::to_string(user.size() + 1) +
         "))"
         " ELSE " +
         otherwise + " END)";
}

// `column` is formatted into the statement, as a column name cannot be bound; callers pass
// literals. Only that column is set on conflict, so pinning a chat leaves its mute and archive
// state alone, and the first setting of a chat creates its row.
void putChatSetting(Database& db, const Context& ctx, const std::string& ourJID, const char* column,
                    const types::JID& chat, SQLValue value) {
  db.exec(ctx,
          util::format(
              "INSERT INTO velmora_chat_settings (our_jid, chat_jid, %[1]s) VALUES ($1, $2, $3)\n"
              "ON CONFLICT (our_jid, chat_jid) DO UPDATE SET %[1]s=excluded.%[1]s",
              column),
          {ourJID, chat.String(), std::move(value)});
}

}  // namespace

// ---- chat settings ----

void SQLStore::PutMutedUntil(const Context& ctx, const types::JID& chat, Time mutedUntil) {
  // 0 means not muted and -1 muted for ever; other values are the end of the mute in Unix seconds.
  std::int64_t value = 0;
  if (mutedUntil == MutedForever)
    value = -1;
  else if (!IsZeroTime(mutedUntil))
    value = unixSeconds(mutedUntil);
  putChatSetting(db(), ctx, JID, "muted_until", chat, value);
}

void SQLStore::PutPinned(const Context& ctx, const types::JID& chat, bool pinned) {
  putChatSetting(db(), ctx, JID, "pinned", chat, pinned);
}

void SQLStore::PutArchived(const Context& ctx, const types::JID& chat, bool archived) {
  putChatSetting(db(), ctx, JID, "archived", chat, archived);
}

void SQLStore::PutWASARootSecretID(const Context& ctx, const types::JID& chat,
                                   const std::string& id) {
  putChatSetting(db(), ctx, JID, "wasa_root_secret_id", chat, id);
}

std::string SQLStore::GetWASARootSecretID(const Context& ctx, const types::JID& chat) {
  auto row = db().queryRow(
      ctx, "SELECT wasa_root_secret_id FROM velmora_chat_settings WHERE our_jid=$1 AND chat_jid=$2",
      {JID, chat.String()});
  // A chat without a row and a chat whose row has no id set both give an empty string.
  return row ? row->text(0) : std::string();
}

// ---- message secrets ----

namespace {
// DO NOTHING makes the first secret of a message permanent: a later put with the same key neither
// fails nor replaces it.
constexpr const char* kPutMsgSecret =
    "INSERT INTO velmora_message_secrets (our_jid, chat_jid, sender_jid, message_id, key)\n"
    "VALUES ($1, $2, $3, $4, $5)\n"
    "ON CONFLICT (our_jid, chat_jid, sender_jid, message_id) DO NOTHING";
}

void SQLStore::PutMessageSecrets(const Context& ctx,
                                 const std::vector<MessageSecretInsert>& inserts) {
  if (inserts.empty()) return;
  db().doTxn(ctx, [&](const Context& txCtx) {
    for (const auto& insert : inserts) {
      // Incomplete entries are skipped one by one and do not stop the rest, whereas a failing
      // statement undoes the whole batch.
      if (insert.Chat.Server.empty() || insert.Sender.Server.empty() || insert.ID.empty() ||
          insert.Secret.empty())
        continue;
      db().exec(txCtx, kPutMsgSecret,
                {JID, insert.Chat.ToNonAD().String(), insert.Sender.ToNonAD().String(), insert.ID,
                 insert.Secret});
    }
  });
}

// A single row needs no transaction of its own; as with the batch, dropping the device part lets a
// message from any device of the sender be found under one JID.
void SQLStore::PutMessageSecret(const Context& ctx, const types::JID& chat,
                                const types::JID& sender, const std::string& id,
                                const Bytes& secret) {
  db().exec(ctx, kPutMsgSecret,
            {JID, chat.ToNonAD().String(), sender.ToNonAD().String(), id, secret});
}

// Chat and sender are matched separately, each as given or under its other identity, so a secret
// stored under a phone number is found by LID once the mapping is known. The second result is the
// sender as stored, which may therefore differ from the one asked for.
std::pair<std::optional<Bytes>, types::JID> SQLStore::GetMessageSecret(const Context& ctx,
                                                                       const types::JID& chat,
                                                                       const types::JID& sender,
                                                                       const std::string& id) {
  static const std::string sql =
      "SELECT key, sender_jid FROM velmora_message_secrets WHERE our_jid=$1 AND message_id=$4"
      " AND (chat_jid=$2 OR chat_jid=" +
      alternateOf("$2", "NULL") +
      ")"
      " AND (sender_jid=$3 OR sender_jid=" +
      alternateOf("$3", "NULL") + ")";
  auto row = db().queryRow(ctx, sql, {JID, chat.ToNonAD().String(), sender.ToNonAD().String(), id});
  if (!row) return {std::nullopt, types::EmptyJID};
  types::JID storedSender;
  storedSender.Scan(row->at(1).value);
  return {row->blob(0), storedSender};
}

// ---- privacy tokens ----

void SQLStore::PutPrivacyTokens(const Context& ctx, const std::vector<PrivacyToken>& tokens) {
  Args args{JID};
  for (const auto& token : tokens) {
    args.emplace_back(token.User.ToNonAD().String());
    args.emplace_back(token.Token);
    args.emplace_back(unixSeconds(token.Timestamp));
    // NULL, unlike a number, lets the COALESCE below keep the sender timestamp already stored.
    if (IsZeroTime(token.SenderTimestamp)) {
      args.emplace_back(nullptr);
    } else {
      args.emplace_back(unixSeconds(token.SenderTimestamp));
    }
  }
  // The WHERE clause ignores a token older than the stored one, and an equal timestamp still
  // replaces it. With a stored row of timestamp 100 and sender timestamp 90, a token at 50 changes
  // nothing, while one at 200 without a sender timestamp takes over and keeps the 90.
  db().exec(ctx,
            massInsert("INSERT INTO velmora_privacy_tokens (our_jid, their_jid, token, timestamp, "
                       "sender_timestamp)\n"
                       "VALUES ($1, $2, $3, $4, $5)\n"
                       "ON CONFLICT (our_jid, their_jid) DO UPDATE SET\n"
                       "token=EXCLUDED.token,\n"
                       "timestamp=EXCLUDED.timestamp,\n"
                       "sender_timestamp=COALESCE(EXCLUDED.sender_timestamp, "
                       "velmora_privacy_tokens.sender_timestamp)\n"
                       "WHERE EXCLUDED.timestamp >= velmora_privacy_tokens.timestamp",
                       "($1, $2, $3, $4, $5)", "($1, $%d, $%d, $%d, $%d)", tokens.size(), 4, ","),
            args);
}

std::optional<PrivacyToken> SQLStore::GetPrivacyToken(const Context& ctx, const types::JID& user) {
  // A person may have one row under the phone number and another under the LID; the order and
  // limit pick the newer. For other servers the fallback $2 just repeats the first comparison.
  static const std::string sql =
      "SELECT token, timestamp, sender_timestamp FROM velmora_privacy_tokens WHERE our_jid=$1"
      " AND (their_jid=$2 OR their_jid=" +
      alternateOf("$2", "$2") +
      ")"
      " ORDER BY timestamp DESC LIMIT 1";
  const types::JID nonAD = user.ToNonAD();
  auto row = db().queryRow(ctx, sql, {JID, nonAD.String()});
  if (!row) return std::nullopt;
  PrivacyToken token;
  // The result carries the JID that was asked for, even if the row was stored under the other
  // identity.
  token.User = nonAD;
  token.Token = row->blob(0);
  token.Timestamp = fromSeconds(row->int64(1));
  // A NULL leaves SenderTimestamp at its default, the reverse of how PutPrivacyTokens stores a
  // zero time.
  if (!row->isNull(2)) token.SenderTimestamp = fromSeconds(row->int64(2));
  return token;
}

// Returns the number of rows deleted. A token stamped exactly `before` stays.
std::int64_t SQLStore::DeleteExpiredPrivacyTokens(const Context& ctx, Time before) {
  return db().exec(ctx, "DELETE FROM velmora_privacy_tokens\nWHERE our_jid=$1 AND timestamp < $2",
                   {JID, unixSeconds(before)});
}

// ---- NCT salt ----

void SQLStore::PutNCTSalt(const Context& ctx, const Bytes& salt) {
  // The conflict key is our_jid alone, so an account has at most one salt and a new one replaces
  // it.
  db().exec(ctx,
            "INSERT INTO velmora_nct_salt (our_jid, salt) VALUES ($1, $2)\n"
            "ON CONFLICT (our_jid) DO UPDATE SET salt=excluded.salt",
            {JID, salt});
}

std::optional<Bytes> SQLStore::GetNCTSalt(const Context& ctx) {
  auto row = db().queryRow(ctx, "SELECT salt FROM velmora_nct_salt WHERE our_jid=$1", {JID});
  if (!row) return std::nullopt;
  return row->blob(0);
}

void SQLStore::DeleteNCTSalt(const Context& ctx) {
  db().exec(ctx, "DELETE FROM velmora_nct_salt WHERE our_jid=$1", {JID});
}

// ---- event buffers ----

std::optional<BufferedEvent> SQLStore::GetBufferedEvent(const Context& ctx, const Hash32& hash) {
  auto row = db().queryRow(
      ctx,
      "SELECT plaintext, server_timestamp, insert_timestamp FROM velmora_event_buffer "
      "WHERE our_jid = $1 AND ciphertext_hash = $2",
      {JID, hash});
  if (!row) return std::nullopt;
  // The fields are filled in another order than the columns are selected: insert time from column
  // 2 in milliseconds, then server time from column 1 in seconds.
  return BufferedEvent{row->optBlob(0), fromMillis(row->int64(2)), fromSeconds(row->int64(1))};
}

// A plain INSERT: a hash already stored for this account makes it throw. PutNewBufferedEvent is
// the variant that tolerates a repeat.
void SQLStore::PutBufferedEvent(const Context& ctx, const Hash32& hash,
                                const std::optional<Bytes>& plaintext, Time serverTimestamp) {
  db().exec(ctx,
            "INSERT INTO velmora_event_buffer (our_jid, ciphertext_hash, plaintext, "
            "server_timestamp, insert_timestamp)\n"
            "VALUES ($1, $2, $3, $4, $5)",
            {JID, hash, plaintext, unixSeconds(serverTimestamp), unixMillis(now())});
}

void SQLStore::DoDecryptionTxn(const Context& ctx, const std::function<void(const Context&)>& fn) {
  db().doTxn(ctx, fn);
}

// Runs `fn` in a transaction and turns what is left to do after the commit into callbacks, which
// the caller must run; nothing here calls them.
UnsyncedCommit SQLStore::DoDecryptionTxnSyncingLater(
    const Context& ctx, const std::function<void(const Context&)>& fn) {
  Database::UnsyncedCommit unsynced = db().doTxnSyncingLater(ctx, fn);
  UnsyncedCommit commit;
  // `sync` is set only when there is a log to sync, and `durable` only when something waits, so a
  // caller must check each before calling it.
  if (!unsynced.log.path.empty())
    commit.sync = [log = std::move(unsynced.log)](std::function<void(std::exception_ptr)> done) {
      syncLogLater(log, std::move(done));
    };
  if (!unsynced.waiters.empty())
    commit.durable = [waiters = std::move(unsynced.waiters)] {
      for (const auto& fn : waiters)
        fn();
    };
  return commit;
}

void SQLStore::DoDecryptionStep(const Context& ctx, const std::function<void(const Context&)>& fn) {
  db().doStep(ctx, fn);
}

// The row itself stays, so the hash still counts as seen and PutNewBufferedEvent keeps returning
// false for it.
void SQLStore::ClearBufferedEventPlaintext(const Context& ctx, const Hash32& hash) {
  db().exec(ctx,
            "UPDATE velmora_event_buffer SET plaintext = NULL WHERE our_jid = $1 AND "
            "ciphertext_hash = $2",
            {JID, hash});
}

// True only for the call that inserted the row: on a conflict no row is affected and exec returns
// 0. The existing row, with its times and plaintext, is left untouched.
bool SQLStore::PutNewBufferedEvent(const Context& ctx, const Hash32& hash, Time serverTimestamp) {
  return db().exec(ctx,
                   "INSERT INTO velmora_event_buffer (our_jid, ciphertext_hash, plaintext, "
                   "server_timestamp, insert_timestamp)\n"
                   "VALUES ($1, $2, NULL, $3, $4) ON CONFLICT (our_jid, ciphertext_hash) DO NOTHING",
                   {JID, hash, unixSeconds(serverTimestamp), unixMillis(now())}) == 1;
}

// Updates an existing row only; if the hash has none, nothing is written and no error is raised
// here.
void SQLStore::SetBufferedEventPlaintext(const Context& ctx, const Hash32& hash,
                                         const Bytes& plaintext) {
  db().exec(ctx,
            "UPDATE velmora_event_buffer SET plaintext = $3 WHERE our_jid = $1 AND "
            "ciphertext_hash = $2",
            {JID, hash, plaintext});
}

void SQLStore::MakeDurable(const Context& ctx) {
  // Joined, an empty synced unit asks the outer unit's commit to be synced;
  // alone, its commit writes nothing and the sync covers every commit
  // before it.
  db().doSyncedTxn(ctx, [](const Context&) {});
}

// Has no our_jid condition, so it clears hashes of every account in the database once they are
// over 14 days old.
void SQLStore::DeleteOldBufferedHashes(const Context& ctx) {
  db().exec(ctx, "DELETE FROM velmora_event_buffer WHERE insert_timestamp < $1",
            {unixMillis(now() - std::chrono::hours(24 * 14))});
}

// Adding the same message again replaces its content and renews the timestamp, so its seven days
// in DeleteOldOutgoingEvents start over.
void SQLStore::AddOutgoingEvent(const Context& ctx, const types::JID& chat, const std::string& id,
                                const std::string& format, const Bytes& plaintext) {
  db().exec(
      ctx,
      "INSERT INTO velmora_retry_buffer (our_jid, chat_jid, message_id, format, plaintext, "
      "timestamp)\n"
      "VALUES ($1, $2, $3, $4, $5, $6)\n"
      "ON CONFLICT (our_jid, chat_jid, message_id) DO UPDATE\n"
      "SET format=excluded.format, plaintext=excluded.plaintext, timestamp=excluded.timestamp",
      {JID, chat.String(), id, format, plaintext, unixMillis(now())});
}

// The chat JID is stored as passed in, so the caller supplies the alternative identity itself. A
// missing event throws ErrNoRows, where other getters here return an empty result.
std::pair<std::string, Bytes> SQLStore::GetOutgoingEvent(const Context& ctx, const types::JID& chat,
                                                         const types::JID& altChat,
                                                         const std::string& id) {
  auto row =
      db().queryRow(ctx,
                    "SELECT format, plaintext FROM velmora_retry_buffer WHERE our_jid=$1 AND "
                    "(chat_jid=$2 OR chat_jid=$3) AND message_id=$4",
                    {JID, chat.String(), altChat.String(), id});
  if (!row) throw ErrNoRows;
  return {row->text(0), row->blob(1)};
}

void SQLStore::DeleteOldOutgoingEvents(const Context& ctx) {
  db().exec(ctx, "DELETE FROM velmora_retry_buffer WHERE our_jid=$1 AND timestamp < $2",
            {JID, unixMillis(now() - std::chrono::hours(24 * 7))});
}

}  // namespace velmora::store::sqlstore
