#include "velmora/store/sqlstore/CachedLIDMap.hpp"

#include <mutex>
#include <set>

#include "velmora/store/sqlstore/MassInsert.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore {

using types::JID;
using util::errorf;

namespace {

constexpr const char* kDeleteExistingLIDMapping =
    "DELETE FROM velmora_lid_map WHERE (lid<>$1 AND pn=$2)";
constexpr const char* kPutLIDMapping =
    "INSERT INTO velmora_lid_map (lid, pn)\n"
    "VALUES ($1, $2)\n"
    "ON CONFLICT (lid) DO UPDATE SET pn=excluded.pn WHERE velmora_lid_map.pn<>excluded.pn";
constexpr const char* kGetLIDForPN = "SELECT lid FROM velmora_lid_map WHERE pn=$1";
constexpr const char* kGetPNForLID = "SELECT pn FROM velmora_lid_map WHERE lid=$1";

JID answer(const std::string& user, const JID& asked, std::string_view server) {
  JID out;
  out.User = user;
  out.Device = asked.Device;
  out.Server = std::string(server);
  return out;
}

}  // namespace

CachedLIDMap::CachedLIDMap(std::shared_ptr<Database> db, util::log::LoggerPtr log)
    : db_(std::move(db)), log_(log ? std::move(log) : util::log::Noop()) {}

JID CachedLIDMap::lookup(const Context& ctx, const JID& jid, bool pnToLID) {
  auto& cache = pnToLID ? pnToLIDCache_ : lidToPNCache_;
  auto& reverse = pnToLID ? lidToPNCache_ : pnToLIDCache_;
  const std::string_view answerServer = pnToLID ? types::LIDServer : types::DefaultUserServer;
  {
    std::shared_lock lock(lidCacheLock_);
    if (auto it = cache.find(jid.User); it != cache.end())
      return it->second.empty() ? types::EmptyJID : answer(it->second, jid, answerServer);
  }
  std::unique_lock lock(lidCacheLock_);
  auto row = db_->queryRow(ctx, pnToLID ? kGetLIDForPN : kGetPNForLID, {jid.User});
  if (!row) {
    cache[jid.User] = "";
    return types::EmptyJID;
  }
  const std::string found = row->text(0);
  cache[jid.User] = found;
  reverse[found] = jid.User;
  return answer(found, jid, answerServer);
}

JID CachedLIDMap::GetLIDForPN(const Context& ctx, const JID& pn) {
  if (pn.Server != types::DefaultUserServer)
    throw errorf("invalid GetLIDForPN call with non-PN JID %s", pn);
  return lookup(ctx, pn, true);
}

JID CachedLIDMap::GetPNForLID(const Context& ctx, const JID& lid) {
  if (lid.Server != types::LIDServer)
    throw errorf("invalid GetPNForLID call with non-LID JID %s", lid);
  return lookup(ctx, lid, false);
}

std::map<JID, JID> CachedLIDMap::GetManyLIDsForPNs(const Context& ctx,
                                                   const std::vector<JID>& pns) {
  std::map<JID, JID> result;
  if (pns.empty()) return result;
  std::vector<std::string> missing;
  std::multimap<std::string, JID> asked;
  {
    std::shared_lock lock(lidCacheLock_);
    for (const auto& pn : pns) {
      if (pn.Server != types::DefaultUserServer) continue;
      if (auto it = pnToLIDCache_.find(pn.User); it != pnToLIDCache_.end() && !it->second.empty()) {
        result[pn] = answer(it->second, pn, types::LIDServer);
      } else {
        missing.push_back(pn.User);
        asked.emplace(pn.User, pn);
      }
    }
  }
  if (missing.empty()) return result;
  std::unique_lock lock(lidCacheLock_);
  const std::string placeholders = placeholderList(1, missing.size());
  Args args(missing.begin(), missing.end());
  for (const auto& row : db_->query(
           ctx, "SELECT lid, pn FROM velmora_lid_map WHERE pn IN (" + placeholders + ")", args)) {
    const std::string lid = row.text(0);
    const std::string pn = row.text(1);
    pnToLIDCache_[pn] = lid;
    lidToPNCache_[lid] = pn;
    auto [begin, end] = asked.equal_range(pn);
    for (auto it = begin; it != end; ++it)
      result[it->second] = answer(lid, it->second, types::LIDServer);
  }
  return result;
}

void CachedLIDMap::unlockedPut(const Context& ctx, const std::string& lid, const std::string& pn) {
  db_->exec(ctx, kDeleteExistingLIDMapping, {lid, pn});
  db_->exec(ctx, kPutLIDMapping, {lid, pn});
}

void CachedLIDMap::updateCaches(const Pair& pair) {
  const auto oldLID = pnToLIDCache_.contains(pair.pn) ? pnToLIDCache_[pair.pn] : std::string();
  const auto oldPN = lidToPNCache_.contains(pair.lid) ? lidToPNCache_[pair.lid] : std::string();
  pnToLIDCache_[pair.pn] = pair.lid;
  lidToPNCache_[pair.lid] = pair.pn;
  if (!oldPN.empty() && oldPN != pair.pn) {
    if (auto it = pnToLIDCache_.find(oldPN); it != pnToLIDCache_.end() && it->second == pair.lid)
      pnToLIDCache_.erase(it);
  }
  if (!oldLID.empty() && oldLID != pair.lid) {
    if (auto it = lidToPNCache_.find(oldLID); it != lidToPNCache_.end() && it->second == pair.pn)
      lidToPNCache_.erase(it);
  }
}

void CachedLIDMap::forget(const Pair& pair) {
  pnToLIDCache_.erase(pair.pn);
  lidToPNCache_.erase(pair.lid);
  // Entries that pointed at either user may be stale too.
  std::erase_if(pnToLIDCache_, [&](const auto& e) { return e.second == pair.lid; });
  std::erase_if(lidToPNCache_, [&](const auto& e) { return e.second == pair.pn; });
}

// The caches follow the table only once the pairs are committed: a pair
// cached from a write that is later rolled back would be taken as stored
// and never written again. When the write joins a caller's transaction,
// whose outcome is not known here, the touched entries are dropped instead
// so the next lookup asks the database.
void CachedLIDMap::PutLIDMapping(const Context& ctx, const JID& lid, const JID& pn) {
  if (lid.Server != types::LIDServer || pn.Server != types::DefaultUserServer)
    throw errorf("invalid PutLIDMapping call %s/%s", lid, pn);
  std::unique_lock lock(lidCacheLock_);
  if (auto it = pnToLIDCache_.find(pn.User); it != pnToLIDCache_.end() && it->second == lid.User)
    return;
  const bool joined = db_->inTransaction(ctx);
  db_->doTxn(ctx, [&](const Context& txCtx) { unlockedPut(txCtx, lid.User, pn.User); });
  const Pair pair{lid.User, pn.User};
  joined ? forget(pair) : updateCaches(pair);
}

void CachedLIDMap::PutManyLIDMappings(const Context& ctx, const std::vector<LIDMapping>& mappings) {
  std::unique_lock lock(lidCacheLock_);
  std::vector<Pair> pairs;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& entry : mappings) {
    if (entry.LID.Server != types::LIDServer || entry.PN.Server != types::DefaultUserServer) {
      log_->Debugf("Ignoring invalid entry in PutManyLIDMappings (entry_lid=%s, entry_pn=%s)",
                   entry.LID, entry.PN);
      continue;
    }
    if (auto it = pnToLIDCache_.find(entry.PN.User);
        it != pnToLIDCache_.end() && it->second == entry.LID.User)
      continue;
    if (!seen.emplace(entry.LID.User, entry.PN.User).second) continue;
    pairs.push_back(Pair{entry.LID.User, entry.PN.User});
  }
  if (pairs.empty()) return;
  const bool joined = db_->inTransaction(ctx);
  db_->doTxn(ctx, [&](const Context& txCtx) {
    for (const auto& pair : pairs)
      unlockedPut(txCtx, pair.lid, pair.pn);
  });
  for (const auto& pair : pairs)
    joined ? forget(pair) : updateCaches(pair);
}

}  // namespace velmora::store::sqlstore
