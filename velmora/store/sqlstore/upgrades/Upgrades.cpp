#include "velmora/store/sqlstore/upgrades/Upgrades.hpp"

#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store::sqlstore::upgrades {

using util::errorf;
using util::format;

namespace {

void ensureVersionTable(const Context& ctx, Database& db) {
  bool hasCompat = false;
  try {
    auto row = db.queryRow(ctx, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name=?2)",
                           {VersionTable, "compat"});
    hasCompat = row && row->boolean(0);
  } catch (...) {
    throw errorf("failed to check if version table is up to date: %w", std::current_exception());
  }
  if (hasCompat) return;
  bool exists = false;
  try {
    auto row = db.queryRow(
        ctx, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND tbl_name=?1)",
        {VersionTable});
    exists = row && row->boolean(0);
  } catch (...) {
    throw errorf("failed to check if version table exists: %w", std::current_exception());
  }
  if (exists) {
    try {
      db.exec(ctx, format("ALTER TABLE %s ADD COLUMN compat INTEGER", VersionTable));
    } catch (...) {
      throw errorf("failed to add compat column to version table: %w", std::current_exception());
    }
  } else {
    try {
      db.exec(ctx, format("CREATE TABLE %s (version INTEGER, compat INTEGER)", VersionTable));
    } catch (...) {
      throw errorf("failed to create version table: %w", std::current_exception());
    }
  }
}

void setVersion(const Context& ctx, Database& db, int version, int compat) {
  db.exec(ctx, format("DELETE FROM %s", VersionTable));
  db.exec(ctx, format("INSERT INTO %s (version, compat) VALUES ($1, $2)", VersionTable),
          {version, compat});
}

}  // namespace

std::pair<int, int> GetVersion(const Context& ctx, Database& db) {
  ensureVersionTable(ctx, db);
  auto row = db.queryRow(ctx, format("SELECT version, compat FROM %s LIMIT 1", VersionTable));
  if (!row) return {0, 0};
  const int version = static_cast<int>(row->int64(0));
  int compat = static_cast<int>(row->int64(1));
  if (row->isNull(1) || compat == 0) compat = version;
  return {version, compat};
}

void Upgrade(const Context& ctx, Database& db) {
  auto [version, compat] = GetVersion(ctx, db);
  if (compat > LatestVersion) {
    throw errorf("%w: currently on v%d (compatible down to v%d), latest known: v%d",
                 ErrUnsupportedVersion, version, compat, LatestVersion);
  }
  const auto& steps = Steps();
  while (version < LatestVersion) {
    const auto& step = steps.at(static_cast<std::size_t>(version));
    if (!step) {
      ++version;
      continue;
    }
    try {
      db.doTxn(ctx, [&](const Context& txCtx) {
        db.execScript(txCtx, step->script);
        setVersion(txCtx, db, step->to, step->compat);
      });
    } catch (...) {
      throw errorf("failed to run upgrade v%d->v%d: %w", version, step->to,
                   std::current_exception());
    }
    version = step->to;
  }
}

}  // namespace velmora::store::sqlstore::upgrades
