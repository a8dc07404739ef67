/*
 * Reads and writes one device's identity keys, sessions, prekeys and sender keys as rows of the
 * session database. Every statement binds the device's JID text as its first value, which keeps
 * the devices sharing one database apart. Calls reach the Database through the shared container;
 * PutManySessions and MigratePNToLID group their writes in doTxn and hand the context it gives
 * them to each statement inside. Prekey creation runs under preKeyLock_, because the next ID is
 * read from the table before the new row is inserted. The PN migration keeps a set, under a lock
 * of its own, of the users it has already taken on.
 */
#include "velmora/store/sqlstore/SQLStore.hpp"

#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/MassInsert.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore {

using util::errorf;

namespace {

// Gives errorf the cause for its %w. It must be called inside a catch block: outside one there is
// no current exception and the pointer is null.
std::exception_ptr current() {
  return std::current_exception();
}

// The LIKE pattern of every address of a Signal user. Signal users of LIDs
// contain "_", which LIKE would take as a wildcard matching other users.
std::string userPattern(const std::string& user) {
  // For the user "12_1" this gives "12\_1:%", which matches "12_1:0" but not "1231:0". The colon
  // keeps "123" from matching "1234:0". LIKE has no escape character by default in SQLite, so a
  // statement using this pattern must say ESCAPE '\'.
  std::string out;
  for (char c : user) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out + ":%";
}

// Expects key_id in column 0 and key in column 1, so both prekey queries select them in that
// order. Only the private key is stored; the pair is rebuilt from it.
PreKey scanPreKey(const Row& row) {
  const Bytes key = row.blob(1);
  // The copy below writes as many bytes as the column held, so a longer blob would run past the
  // array and a shorter one would leave zeros in the key.
  if (key.size() != 32) throw ErrInvalidLength;
  util::keys::Key32 priv{};
  std::copy(key.begin(), key.end(), priv.begin());
  return PreKey{util::keys::NewKeyPairFromPrivateKey(priv),
                static_cast<std::uint32_t>(row.int64(0)), std::nullopt};
}

}  // namespace

// The JID is turned into text once, here, and that same text is bound in each statement. The
// container must not be null, as db(), log() and the forwarding methods use it unchecked.
SQLStore::SQLStore(std::shared_ptr<Container> container, const types::JID& jid)
    : JID(jid.String()), container_(std::move(container)) {}

Database& SQLStore::db() const {
  return container_->db();
}

util::log::Logger& SQLStore::log() const {
  return *container_->log();
}

void SQLStore::PutDevice(const Context& ctx, store::Device& device) {
  container_->PutDevice(ctx, device);
}

void SQLStore::DeleteDevice(const Context& ctx, store::Device& device) {
  container_->DeleteDevice(ctx, device);
}

// Goes to the container, which other holders may share, rather than to anything this object owns
// alone.
void SQLStore::Close() {
  container_->Close();
}

// ---- identity keys ----

void SQLStore::PutIdentity(const Context& ctx, const std::string& address, const Key32& key) {
  // In the conflict's WHERE, the plain identity is the row already stored and excluded.identity
  // the one being written. IS NOT compares NULLs as values, where <> would give NULL and skip the
  // update.
  db().exec(ctx,
            "INSERT INTO velmora_identity_keys (our_jid, their_id, identity) VALUES ($1, $2, $3)\n"
            "ON CONFLICT (our_jid, their_id) DO UPDATE SET identity=excluded.identity\n"
            // The Signal layer saves the identity with every prekey message;
            // an unchanged one then writes nothing.
            "WHERE identity IS NOT excluded.identity",
            {JID, address, key});
}

void SQLStore::DeleteAllIdentities(const Context& ctx, const std::string& user) {
  db().exec(ctx,
            "DELETE FROM velmora_identity_keys WHERE our_jid=$1 AND their_id LIKE $2 ESCAPE '\\'",
            {JID, userPattern(user)});
}

// Takes the full address, such as "123:4", and compares it exactly, so no escaping is needed here.
void SQLStore::DeleteIdentity(const Context& ctx, const std::string& address) {
  db().exec(ctx, "DELETE FROM velmora_identity_keys WHERE our_jid=$1 AND their_id=$2",
            {JID, address});
}

bool SQLStore::IsTrustedIdentity(const Context& ctx, const std::string& address, const Key32& key) {
  auto row = db().queryRow(
      ctx, "SELECT identity FROM velmora_identity_keys WHERE our_jid=$1 AND their_id=$2",
      {JID, address});
  if (!row) return true;
  const Bytes stored = row->blob(0);
  // std::equal is bounded by the stored blob alone, so the length must be checked first: a longer
  // blob would read past the key, and a shorter one could match on its first bytes.
  if (stored.size() != 32) throw ErrInvalidLength;
  return std::equal(stored.begin(), stored.end(), key.begin());
}

// ---- sessions ----

std::optional<Bytes> SQLStore::GetSession(const Context& ctx, const std::string& address) {
  auto row = db().queryRow(
      ctx, "SELECT session FROM velmora_sessions WHERE our_jid=$1 AND their_id=$2", {JID, address});
  if (!row) return std::nullopt;
  // The result is empty both for a missing row and for a row whose column optBlob reports as
  // empty.
  return row->optBlob(0);
}

bool SQLStore::HasSession(const Context& ctx, const std::string& address) {
  return db()
      .queryRow(ctx, "SELECT true FROM velmora_sessions WHERE our_jid=$1 AND their_id=$2",
                {JID, address})
      .has_value();
}

std::map<std::string, std::optional<Bytes>> SQLStore::GetManySessions(
    const Context& ctx, const std::vector<std::string>& addresses) {
  std::map<std::string, std::optional<Bytes>> result;
  if (addresses.empty()) return result;
  // The addresses start at 2 because $1 is the JID: two addresses give "$2,$3". The args below
  // must be added in the same order. All of them go into one statement, so the list is bounded by
  // SQLite's limit on bound values.
  const std::string placeholders = placeholderList(2, addresses.size());
  Args args{JID};
  for (const auto& address : addresses) {
    args.emplace_back(address);
    // Entered before the query so that an address without a row still has an entry. An address
    // given twice is bound twice but has one entry.
    result[address] = std::nullopt;
  }
  for (const auto& row : db().query(
           ctx,
           "SELECT their_id, session FROM velmora_sessions WHERE our_jid=$1 AND their_id IN (" +
               placeholders + ")",
           args))
    result[row.text(0)] = row.optBlob(1);
  return result;
}

void SQLStore::PutSession(const Context& ctx, const std::string& address, const Bytes& session) {
  db().exec(ctx,
            "INSERT INTO velmora_sessions (our_jid, their_id, session) VALUES ($1, $2, $3)\n"
            "ON CONFLICT (our_jid, their_id) DO UPDATE SET session=excluded.session",
            {JID, address, session});
}

void SQLStore::PutManySessions(const Context& ctx, const std::map<std::string, Bytes>& sessions) {
  // PutSession gets txCtx, not ctx, so that its write belongs to this transaction; an exception
  // from one of them leaves the lambda and none of the sessions is kept.
  db().doTxn(ctx, [&](const Context& txCtx) {
    for (const auto& [address, session] : sessions)
      PutSession(txCtx, address, session);
  });
}

void SQLStore::DeleteAllSessions(const Context& ctx, const std::string& user) {
  db().exec(ctx, "DELETE FROM velmora_sessions WHERE our_jid=$1 AND their_id LIKE $2 ESCAPE '\\'",
            {JID, userPattern(user)});
}

void SQLStore::DeleteSession(const Context& ctx, const std::string& address) {
  db().exec(ctx, "DELETE FROM velmora_sessions WHERE our_jid=$1 AND their_id=$2", {JID, address});
}

// Moves rows from the PN user to the LID user: with users 123 and 456_1, the address "123:0"
// becomes "456_1:0". Each of the three tables is copied first and then cleared of the old rows,
// all in one transaction, so a reader never finds the rows gone from both names.
void SQLStore::MigratePNToLID(const Context& ctx, const types::JID& pn, const types::JID& lid) {
  const std::string p = pn.SignalAddressUser();
  const std::string l = lid.SignalAddressUser();
  {
    // The lock covers only the set, not the database work. insert reports whether the user was
    // new, so checking and claiming are one step and two threads cannot both take on the same
    // user.
    std::lock_guard lock(migratedPNSessionsLock_);
    if (!migratedPNSessionsCache_.insert(p).second) return;
  }
  std::int64_t sessions = 0, identities = 0, senderKeys = 0;
  // The copies take the bare user and add ':%' in SQL; the deletes take the finished pattern. Both
  // must select the same rows, or a delete would drop rows that were not copied. Neither uses
  // ESCAPE, so p must hold no % or _.
  const Args args{JID, p, l};
  const Args deleteArgs{JID, p + ":%"};
  db().doTxn(ctx, [&](const Context& txCtx) {
    try {
      // A row already stored under the LID address is overwritten by the PN one. The WHERE clause
      // also has a part in the parsing: in an upsert fed by a SELECT, SQLite needs it to tell ON
      // CONFLICT from a join's ON.
      sessions = db().exec(txCtx,
                           "INSERT INTO velmora_sessions (our_jid, their_id, session)\n"
                           "SELECT our_jid, replace(their_id, $2, $3), session\n"
                           "FROM velmora_sessions\n"
                           "WHERE our_jid=$1 AND their_id LIKE $2 || ':%'\n"
                           "ON CONFLICT (our_jid, their_id) DO UPDATE SET session=excluded.session",
                           args);
    } catch (...) {
      throw errorf("failed to migrate sessions: %w", current());
    }
    try {
      db().exec(txCtx, "DELETE FROM velmora_sessions WHERE our_jid=$1 AND their_id LIKE $2",
                deleteArgs);
    } catch (...) {
      throw errorf("failed to delete extra sessions: %w", current());
    }
    try {
      identities =
          db().exec(txCtx,
                    "INSERT INTO velmora_identity_keys (our_jid, their_id, identity)\n"
                    "SELECT our_jid, replace(their_id, $2, $3), identity\n"
                    "FROM velmora_identity_keys\n"
                    "WHERE our_jid=$1 AND their_id LIKE $2 || ':%'\n"
                    "ON CONFLICT (our_jid, their_id) DO UPDATE SET identity=excluded.identity",
                    args);
    } catch (...) {
      throw errorf("failed to migrate identity keys: %w", current());
    }
    try {
      db().exec(txCtx, "DELETE FROM velmora_identity_keys WHERE our_jid=$1 AND their_id LIKE $2",
                deleteArgs);
    } catch (...) {
      throw errorf("failed to delete extra identity keys: %w", current());
    }
    try {
      // The key of this table includes the chat, so a sender's key moves separately in each chat
      // and a conflict arises only within the same one.
      senderKeys = db().exec(
          txCtx,
          "INSERT INTO velmora_sender_keys (our_jid, chat_id, sender_id, sender_key)\n"
          "SELECT our_jid, chat_id, replace(sender_id, $2, $3), sender_key\n"
          "FROM velmora_sender_keys\n"
          "WHERE our_jid=$1 AND sender_id LIKE $2 || ':%'\n"
          "ON CONFLICT (our_jid, chat_id, sender_id) DO UPDATE SET sender_key=excluded.sender_key",
          args);
    } catch (...) {
      throw errorf("failed to migrate sender keys: %w", current());
    }
    try {
      db().exec(txCtx, "DELETE FROM velmora_sender_keys WHERE our_jid=$1 AND sender_id LIKE $2",
                deleteArgs);
    } catch (...) {
      throw errorf("failed to delete extra sender keys: %w", current());
    }
  });
  // The counts are those of the copies; the rows removed by the deletes are not counted.
  if (sessions > 0 || identities > 0 || senderKeys > 0) {
    log().Infof("Migrated %d sessions, %d identity keys and %d sender keys from %s to %s", sessions,
                identities, senderKeys, p, l);
  } else {
    log().Debugf("No sessions or sender keys found to migrate from %s to %s", p, l);
  }
}

// ---- prekeys ----

std::uint32_t SQLStore::getNextPreKeyID(const Context& ctx) {
  try {
    // MAX without GROUP BY gives one row even when the device has no prekeys, holding NULL; the
    // first ID is 1 when that reads as 0. With a highest ID of 8 the result is 9. Uploaded keys
    // count too, so their IDs are not given out again while their rows exist.
    auto row = db().queryRow(ctx, "SELECT MAX(key_id) FROM velmora_pre_keys WHERE jid=$1", {JID});
    return static_cast<std::uint32_t>((row ? row->int64(0) : 0) + 1);
  } catch (...) {
    throw errorf("failed to query next prekey ID: %w", current());
  }
}

// Inserts the key before returning it, so a caller never holds a prekey the database refused. It
// is a plain INSERT: it takes no lock and does not look for a free ID.
PreKey SQLStore::genOnePreKey(const Context& ctx, std::uint32_t id, bool markUploaded) {
  PreKey key{util::keys::NewKeyPair(), id, std::nullopt};
  db().exec(ctx,
            "INSERT INTO velmora_pre_keys (jid, key_id, key, uploaded) VALUES ($1, $2, $3, $4)",
            {JID, id, key.keyPair.Priv, markUploaded});
  return key;
}

PreKey SQLStore::GenOnePreKey(const Context& ctx) {
  // Held from reading the highest ID until the insert; otherwise two threads could read the same
  // highest ID and both use the next one.
  std::lock_guard lock(preKeyLock_);
  return genOnePreKey(ctx, getNextPreKeyID(ctx), true);
}

std::vector<PreKey> SQLStore::GetOrGenPreKeys(const Context& ctx, std::uint32_t count) {
  std::lock_guard lock(preKeyLock_);
  std::vector<PreKey> keys;
  try {
    // Keys made earlier but not yet marked uploaded are offered again, lowest ID first, before new
    // ones are made. LIMIT keeps the size from exceeding count.
    for (const auto& row : db().query(ctx,
                                      "SELECT key_id, key FROM velmora_pre_keys WHERE jid=$1 AND "
                                      "uploaded=false ORDER BY key_id LIMIT $2",
                                      {JID, count}))
      keys.push_back(scanPreKey(row));
  } catch (...) {
    throw errorf("failed to query existing prekeys: %w", current());
  }
  if (keys.size() < count) {
    // Read once and then counted up in memory. With count 5, unuploaded keys 7 and 8, and 9
    // already uploaded, next is 10 and missing is 3, so 10, 11 and 12 are made.
    const std::uint32_t next = getNextPreKeyID(ctx);
    const auto missing = count - static_cast<std::uint32_t>(keys.size());
    for (std::uint32_t i = 0; i < missing; ++i) {
      try {
        // Stored as not uploaded, so a later call returns the same keys until
        // MarkPreKeysAsUploaded covers them.
        keys.push_back(genOnePreKey(ctx, next + i, false));
      } catch (...) {
        throw errorf("failed to generate prekey: %w", current());
      }
    }
  }
  return keys;
}

std::optional<PreKey> SQLStore::GetPreKey(const Context& ctx, std::uint32_t id) {
  auto row = db().queryRow(
      ctx, "SELECT key_id, key FROM velmora_pre_keys WHERE jid=$1 AND key_id=$2", {JID, id});
  if (!row) return std::nullopt;
  return scanPreKey(*row);
}

void SQLStore::RemovePreKey(const Context& ctx, std::uint32_t id) {
  db().exec(ctx, "DELETE FROM velmora_pre_keys WHERE jid=$1 AND key_id=$2", {JID, id});
}

void SQLStore::MarkPreKeysAsUploaded(const Context& ctx, std::uint32_t upToID) {
  // Covers each ID up to and including upToID, so it also marks lower keys that were not part of
  // the latest batch.
  db().exec(ctx, "UPDATE velmora_pre_keys SET uploaded=true WHERE jid=$1 AND key_id<=$2",
            {JID, upToID});
}

int SQLStore::UploadedPreKeyCount(const Context& ctx) {
  auto row = db().queryRow(
      ctx, "SELECT COUNT(*) FROM velmora_pre_keys WHERE jid=$1 AND uploaded=true", {JID});
  // COUNT gives a row even when nothing matches; the 0 is only for a query that returns none.
  return row ? static_cast<int>(row->int64(0)) : 0;
}

// ---- sender keys ----

void SQLStore::PutSenderKey(const Context& ctx, const std::string& group, const std::string& sender,
                            const Bytes& senderKey) {
  // One key is kept per chat and sender; storing another for the same two replaces it.
  db().exec(
      ctx,
      "INSERT INTO velmora_sender_keys (our_jid, chat_id, sender_id, sender_key) VALUES ($1, $2, "
      "$3, $4)\n"
      "ON CONFLICT (our_jid, chat_id, sender_id) DO UPDATE SET sender_key=excluded.sender_key",
      {JID, group, sender, senderKey});
}

std::optional<Bytes> SQLStore::GetSenderKey(const Context& ctx, const std::string& group,
                                            const std::string& sender) {
  auto row = db().queryRow(
      ctx,
      "SELECT sender_key FROM velmora_sender_keys WHERE our_jid=$1 AND chat_id=$2 AND sender_id=$3",
      {JID, group, sender});
  if (!row) return std::nullopt;
  return row->blob(0);
}

}  // namespace velmora::store::sqlstore
