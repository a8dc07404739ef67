/*
 * Keeps the contacts of one account in the velmora_contacts table, with contactCache_ as a copy in
 * memory. A single write locks the cache, reads the contact through getContact, and goes to the
 * database only if a value changes; then it updates the cache entry or, inside a caller's
 * transaction, drops it. The two bulk writes remove duplicates, insert in chunks within one
 * transaction, and take the lock only afterwards to discard what the cache may hold wrongly.
 * GetAllContacts reads the whole table and refreshes the cache on the way.
 */
#include "velmora/store/sqlstore/SQLStore.hpp"

#include <algorithm>
#include <set>

#include "velmora/store/sqlstore/MassInsert.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore {

using util::errorf;

namespace {

// Each chunk is one statement: 300 rows bind at most 901 values.
constexpr std::size_t kContactChunk = 300;

// Reads five neighbouring columns from `first` on, so a query must select first_name, full_name,
// push_name, business_name and redacted_phone in just this order. The leading true is the Found
// flag: a scanned row exists by definition.
ContactInfo scanContact(const Row& row, std::size_t first) {
  return ContactInfo{true,
                     row.text(first),
                     row.text(first + 1),
                     row.text(first + 2),
                     row.text(first + 3),
                     row.text(first + 4)};
}

}  // namespace

// Takes no lock itself; the callers hold contactCacheLock_ across this call and the cache update
// that follows it.
ContactInfo SQLStore::getContact(const Context& ctx, const types::JID& user) {
  if (auto it = contactCache_.find(user); it != contactCache_.end()) return it->second;
  auto row =
      db().queryRow(ctx,
                    "SELECT first_name, full_name, push_name, business_name, redacted_phone FROM "
                    "velmora_contacts WHERE our_jid=$1 AND their_jid=$2",
                    {JID, user.String()});
  ContactInfo info = row ? scanContact(*row, 0) : ContactInfo{};
  // A missing row is cached as well, as an empty ContactInfo, so asking again for an unknown
  // contact runs no second query.
  contactCache_[user] = info;
  return info;
}

// A single write that joins a caller's transaction may still be rolled
// back, so the cache then forgets the contact rather than remember a value
// the database might not keep.
template <class F>
static void cacheAfterWrite(bool joined, std::map<types::JID, ContactInfo>& cache,
                            const types::JID& user, F update) {
  if (joined) {
    cache.erase(user);
    return;
  }
  // Runs after the statement has succeeded, so a write that throws leaves the entry as it was.
  // Setting Found turns an entry cached as missing into a present one, since the upsert has now
  // created its row.
  auto& cached = cache[user];
  update(cached);
  cached.Found = true;
}

// Returns whether the name changed, and the name before it. The upsert names just push_name, so
// the other columns of an existing row keep their values.
std::pair<bool, std::string> SQLStore::PutPushName(const Context& ctx, const types::JID& user,
                                                   const std::string& pushName) {
  std::lock_guard lock(contactCacheLock_);
  // This is a copy, so info.PushName still holds the old name for the return value after the cache
  // entry has changed.
  const ContactInfo info = getContact(ctx, user);
  // An unknown contact has an empty name here, so putting an empty push name for one writes no
  // row.
  if (info.PushName == pushName) return {false, ""};
  db().exec(ctx,
            "INSERT INTO velmora_contacts (our_jid, their_jid, push_name) VALUES ($1, $2, $3)\n"
            "ON CONFLICT (our_jid, their_jid) DO UPDATE SET push_name=excluded.push_name",
            {JID, user.String(), pushName});
  cacheAfterWrite(db().inTransaction(ctx), contactCache_, user,
                  [&](ContactInfo& c) { c.PushName = pushName; });
  return {true, info.PushName};
}

std::pair<bool, std::string> SQLStore::PutBusinessName(const Context& ctx, const types::JID& user,
                                                       const std::string& businessName) {
  std::lock_guard lock(contactCacheLock_);
  const ContactInfo info = getContact(ctx, user);
  if (info.BusinessName == businessName) return {false, ""};
  db().exec(ctx,
            "INSERT INTO velmora_contacts (our_jid, their_jid, business_name) VALUES ($1, $2, $3)\n"
            "ON CONFLICT (our_jid, their_jid) DO UPDATE SET business_name=excluded.business_name",
            {JID, user.String(), businessName});
  cacheAfterWrite(db().inTransaction(ctx), contactCache_, user,
                  [&](ContactInfo& c) { c.BusinessName = businessName; });
  return {true, info.BusinessName};
}

void SQLStore::PutContactName(const Context& ctx, const types::JID& user,
                              const std::string& firstName, const std::string& fullName) {
  std::lock_guard lock(contactCacheLock_);
  const ContactInfo info = getContact(ctx, user);
  // Both names must match to skip the write, because the statement sets both columns together.
  if (info.FirstName == firstName && info.FullName == fullName) return;
  db().exec(ctx,
            "INSERT INTO velmora_contacts (our_jid, their_jid, first_name, full_name) VALUES ($1, "
            "$2, $3, $4)\n"
            "ON CONFLICT (our_jid, their_jid) DO UPDATE SET first_name=excluded.first_name, "
            "full_name=excluded.full_name",
            {JID, user.String(), firstName, fullName});
  cacheAfterWrite(db().inTransaction(ctx), contactCache_, user, [&](ContactInfo& c) {
    c.FirstName = firstName;
    c.FullName = fullName;
  });
}

// Writes the names in one transaction, so either all chunks are kept or none.
void SQLStore::PutAllContactNames(const Context& ctx, std::vector<ContactEntry> contacts) {
  if (contacts.empty()) return;
  // The last entry of a JID wins.
  std::reverse(contacts.begin(), contacts.end());
  // Walking the reversed list and keeping the first sight of each JID keeps its last entry: A1, B,
  // A2 becomes A2, B, A1 and leaves A2, B.
  std::set<types::JID> seen;
  std::vector<ContactEntry> unique;
  for (auto& entry : contacts)
    if (seen.insert(entry.JID).second) unique.push_back(std::move(entry));
  // Moving entries out does not shrink `contacts`, so the difference in size is the number of
  // duplicates.
  if (const auto dropped = contacts.size() - unique.size())
    log().Warnf("%d duplicate contacts found in PutAllContactNames", dropped);

  db().doTxn(ctx, [&](const Context& txCtx) {
    for (std::size_t start = 0; start < unique.size(); start += kContactChunk) {
      const std::size_t end = std::min(unique.size(), start + kContactChunk);
      // our_jid is bound once as $1 and shared by all rows of the chunk; each row then adds three
      // values, so the second row uses $5 to $7. The order of the emplace_back calls must match
      // the column list.
      Args args{JID};
      for (std::size_t i = start; i < end; ++i) {
        args.emplace_back(unique[i].JID.String());
        args.emplace_back(unique[i].FirstName);
        args.emplace_back(unique[i].FullName);
      }
      db().exec(txCtx,
                massInsert("INSERT INTO velmora_contacts (our_jid, their_jid, first_name, "
                           "full_name) VALUES ($1, $2, $3, $4)\n"
                           "ON CONFLICT (our_jid, their_jid) DO UPDATE SET "
                           "first_name=excluded.first_name, full_name=excluded.full_name",
                           "($1, $2, $3, $4)", "($1, $%d, $%d, $%d)", end - start, 3, ", "),
                args);
    }
  });
  // Reached only if the transaction did not throw. Clearing everything makes later reads fetch the
  // new names from the database.
  std::lock_guard lock(contactCacheLock_);
  contactCache_.clear();
}

void SQLStore::PutManyRedactedPhones(const Context& ctx, std::vector<RedactedPhoneEntry> entries) {
  if (entries.empty()) return;
  // The first entry of a JID wins.
  std::set<types::JID> seen;
  std::vector<RedactedPhoneEntry> unique;
  for (auto& entry : entries)
    if (seen.insert(entry.JID).second) unique.push_back(std::move(entry));
  if (const auto dropped = entries.size() - unique.size())
    log().Warnf("%d duplicate contacts found in PutManyRedactedPhones", dropped);

  db().doTxn(ctx, [&](const Context& txCtx) {
    for (std::size_t start = 0; start < unique.size(); start += kContactChunk) {
      const std::size_t end = std::min(unique.size(), start + kContactChunk);
      Args args{JID};
      for (std::size_t i = start; i < end; ++i) {
        args.emplace_back(unique[i].JID.String());
        args.emplace_back(unique[i].RedactedPhone);
      }
      // Each row binds two values here, so a full chunk has 601.
      db().exec(txCtx,
                massInsert("INSERT INTO velmora_contacts (our_jid, their_jid, redacted_phone)\n"
                           "VALUES ($1, $2, $3)\n"
                           "ON CONFLICT (our_jid, their_jid) DO UPDATE SET "
                           "redacted_phone=excluded.redacted_phone",
                           "($1, $2, $3)", "($1, $%d, $%d)", end - start, 2, ", "),
                args);
    }
  });
  std::lock_guard lock(contactCacheLock_);
  // Only entries whose cached phone differs are dropped, and the next getContact reloads them;
  // contacts that are not cached need nothing.
  for (const auto& entry : unique) {
    auto it = contactCache_.find(entry.JID);
    if (it != contactCache_.end() && it->second.RedactedPhone != entry.RedactedPhone)
      contactCache_.erase(it);
  }
}

// Holds the lock during the whole query, so no single write can change the cache between reading a
// row and storing it.
std::map<types::JID, ContactInfo> SQLStore::GetAllContacts(const Context& ctx) {
  std::lock_guard lock(contactCacheLock_);
  std::map<types::JID, ContactInfo> result;
  for (const auto& row :
       db().query(ctx,
                  "SELECT their_jid, first_name, full_name, push_name, business_name, "
                  "redacted_phone FROM velmora_contacts WHERE our_jid=$1",
                  {JID})) {
    types::JID jid;
    try {
      jid = types::ParseJID(row.text(0));
    } catch (...) {
      // One JID that cannot be parsed ends the whole load with an error; the rows before it are
      // already in the cache.
      throw errorf("error scanning row: %w", std::current_exception());
    }
    // Column 0 is their_jid, so the contact's own columns start at 1.
    const ContactInfo info = scanContact(row, 1);
    result[jid] = info;
    contactCache_[jid] = info;
  }
  return result;
}

}  // namespace velmora::store::sqlstore
