/*
 * Stores a device's app state: its sync keys, one version with its hash per name, and the MACs of
 * mutations. A name's version row is overwritten in place, while a MAC row carries the version it
 * was written with, so lookups of a MAC pick the newest. Writes of many MACs are split into
 * several statements inside one transaction.
 */
#include "velmora/store/sqlstore/SQLStore.hpp"

#include "velmora/store/sqlstore/MassInsert.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore {

using util::errorf;

namespace {

// Each chunk is one statement; 400 rows bind 803 values.
constexpr std::size_t kMutationMACChunk = 400;

}  // namespace

// A stored key gives way only to a newer one: with 100 stored, an incoming 90 or 100 changes
// nothing, without an error, and 101 replaces all three values.
void SQLStore::PutAppStateSyncKey(const Context& ctx, const Bytes& id, const AppStateSyncKey& key) {
  db().exec(ctx,
            "INSERT INTO velmora_app_state_sync_keys (jid, key_id, key_data, timestamp, "
            "fingerprint) VALUES ($1, $2, $3, $4, $5)\n"
            "ON CONFLICT (jid, key_id) DO UPDATE\n"
            "SET key_data=excluded.key_data, timestamp=excluded.timestamp, "
            "fingerprint=excluded.fingerprint\n"
            "WHERE excluded.timestamp > velmora_app_state_sync_keys.timestamp",
            {JID, id, key.Data, key.Timestamp, key.Fingerprint});
}

std::optional<AppStateSyncKey> SQLStore::GetAppStateSyncKey(const Context& ctx, const Bytes& id) {
  auto row = db().queryRow(ctx,
                           "SELECT key_data, timestamp, fingerprint FROM "
                           "velmora_app_state_sync_keys WHERE jid=$1 AND key_id=$2",
                           {JID, id});
  if (!row) return std::nullopt;
  // The struct takes data, fingerprint and timestamp, while the query gives the timestamp second;
  // hence columns 0, 2, 1.
  return AppStateSyncKey{row->blob(0), row->blob(2), row->int64(1)};
}

void SQLStore::PutAppStateVersion(const Context& ctx, const std::string& name,
                                  std::uint64_t version, const LTHash& hash) {
  db().exec(
      ctx,
      "INSERT INTO velmora_app_state_version (jid, name, version, hash) VALUES ($1, $2, $3, $4)\n"
      "ON CONFLICT (jid, name) DO UPDATE SET version=excluded.version, hash=excluded.hash",
      {JID, name, version, hash});
}

std::pair<std::uint64_t, LTHash> SQLStore::GetAppStateVersion(const Context& ctx,
                                                              const std::string& name) {
  auto row = db().queryRow(
      ctx, "SELECT version, hash FROM velmora_app_state_version WHERE jid=$1 AND name=$2",
      {JID, name});
  if (!row) return {0, LTHash{}};
  const auto version = static_cast<std::uint64_t>(row->int64(0));
  const Bytes hash = row->blob(1);
  // Checked before the copy below, which writes as many bytes as the blob holds into a fixed-size
  // array.
  if (hash.size() != 128) throw ErrInvalidLength;
  // 0 is what a missing row returns, so a stored 0 could not be told apart from no state.
  if (version == 0)
    throw errorf("invalid saved app state version 0 for name %s (hash %x)", name, hash);
  LTHash out{};
  std::copy(hash.begin(), hash.end(), out.begin());
  return {version, out};
}

void SQLStore::DeleteAppStateVersion(const Context& ctx, const std::string& name) {
  db().exec(ctx, "DELETE FROM velmora_app_state_version WHERE jid=$1 AND name=$2", {JID, name});
}

void SQLStore::PutAppStateMutationMACs(const Context& ctx, const std::string& name,
                                       std::uint64_t version,
                                       const std::vector<AppStateMutationMAC>& mutations) {
  if (mutations.empty()) return;
  // One transaction around all chunks: 1000 mutations run as 400, 400 and 200 rows, and a failure
  // in the last also undoes the first two.
  db().doTxn(ctx, [&](const Context& txCtx) {
    for (std::size_t start = 0; start < mutations.size(); start += kMutationMACChunk) {
      const std::size_t end = std::min(mutations.size(), start + kMutationMACChunk);
      std::string sql =
          "INSERT INTO velmora_app_state_mutation_macs (jid, name, version, index_mac, value_mac) "
          "VALUES ";
      Args args{JID, name, version};
      for (std::size_t i = start; i < end; ++i) {
        // Values 1 to 3 are shared by each row of the chunk, so a row adds two: the first uses ?4
        // and ?5, the second ?6 and ?7. Counting from start begins the numbers anew in each chunk,
        // matching the fresh args.
        const std::size_t n = 4 + 2 * (i - start);
        if (i != start) sql += ",";
        sql += util::format("(?1, ?2, ?3, ?%d, ?%d)", n, n + 1);
        args.emplace_back(mutations[i].IndexMAC);
        args.emplace_back(mutations[i].ValueMAC);
      }
      db().exec(txCtx, sql, args);
    }
  });
}

void SQLStore::DeleteAppStateMutationMACs(const Context& ctx, const std::string& name,
                                          const std::vector<Bytes>& indexMACs) {
  if (indexMACs.empty()) return;
  std::string sql =
      "DELETE FROM velmora_app_state_mutation_macs WHERE jid=$1 AND name=$2 AND index_mac IN (";
  // Numbers from 3, after the JID and the name: two MACs give "$3,$4". Rows of every version with
  // a listed index are deleted.
  sql += placeholderList(3, indexMACs.size());
  sql += ')';
  Args args{JID, name};
  for (const auto& mac : indexMACs)
    args.emplace_back(mac);
  db().exec(ctx, sql, args);
}

std::optional<Bytes> SQLStore::GetAppStateMutationMAC(const Context& ctx, const std::string& name,
                                                      const Bytes& indexMAC) {
  // Sorting by version downwards and taking one row gives the latest value: with versions 3 and 5
  // stored for an index, that of 5 is returned.
  auto row = db().queryRow(
      ctx,
      "SELECT value_mac FROM velmora_app_state_mutation_macs WHERE jid=$1 AND name=$2 AND "
      "index_mac=$3 ORDER BY version DESC LIMIT 1",
      {JID, name, indexMAC});
  if (!row) return std::nullopt;
  return row->blob(0);
}

}  // namespace velmora::store::sqlstore
