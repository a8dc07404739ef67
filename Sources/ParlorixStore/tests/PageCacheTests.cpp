// The store's page cache layer lets a commit skip the default cache's drop
// of pages past the end only when none can be there: after work that grew
// the file was undone, the pages it added must still go, or the next growth
// would find their stale contents in the cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "ParlorixStore/SQLite.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

std::int64_t number(Connection& db, const std::string& sql) {
  auto select = db.prepare(sql);
  return select.step() ? select.int64(0) : -1;
}

std::string text(Connection& db, const std::string& sql) {
  auto select = db.prepare(sql);
  return select.step() ? select.text(0) : "";
}

// Pages in the connection's cache.
std::int64_t cached(Connection& db) {
  int used = 0;
  int highest = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used / 4096;
}

// Rows `from`..`from + count - 1`, each with a text that sorts in no order
// of the key, so that index pages split and SQLite renumbers siblings.
void insert(Connection& db, std::int64_t from, std::int64_t count, const std::string& salt) {
  for (std::int64_t k = from; k < from + count; ++k) {
    const auto scrambled = (static_cast<std::uint64_t>(k) * 2654435761u) % 1000003u;
    db.prepare("INSERT INTO t (k, v) VALUES (?, ?)")
        .with(k, salt + std::to_string(scrambled) + std::string(40, 'x'))
        .run();
  }
}

TEST(PageCache, WorkThatGrewTheFileAndWasUndoneLeavesNoStalePage) {
  struct Case {
    const char* name;
    const char* begin;
    const char* undo;
  };
  for (const Case& undone : {Case{"a rolled-back transaction", "BEGIN", "ROLLBACK"},
                             Case{"a savepoint rolled back", "BEGIN; SAVEPOINT s",
                                  "ROLLBACK TO s; RELEASE s; COMMIT"}}) {
    SCOPED_TRACE(undone.name);
    TempFolder folder;
    const auto path = (folder.path() / "cache.db").string();
    Connection db(path, false);
    db.execute(
        "PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536;"
        "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t (v);");
    db.execute("BEGIN");
    insert(db, 0, 3000, "a");
    db.execute("COMMIT");
    const auto pages = number(db, "PRAGMA page_count");

    const auto cachedBefore = cached(db);
    db.execute(undone.begin);
    insert(db, 3000, 3000, "b");
    const auto grown = number(db, "PRAGMA page_count") - pages;
    ASSERT_GT(grown, 50);
    db.execute(undone.undo);
    ASSERT_EQ(number(db, "PRAGMA page_count"), pages);
    // The pages the undone work added are gone from the cache.
    EXPECT_LT(cached(db) - cachedBefore, grown / 2);

    // Grows into the page numbers the undone work had used.
    db.execute("BEGIN");
    insert(db, 3000, 3000, "c");
    db.execute("COMMIT");

    for (Connection* each : {&db}) {
      EXPECT_EQ(text(*each, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(number(*each, "SELECT COUNT(*) FROM t WHERE v LIKE 'b%'"), 0);
      EXPECT_EQ(number(*each, "SELECT COUNT(*) FROM t INDEXED BY t_v WHERE v >= 'c'"), 3000);
      EXPECT_EQ(number(*each, "SELECT SUM(k) FROM t"), 6000 * 5999 / 2);
    }
    Connection fresh(path, true);
    EXPECT_EQ(text(fresh, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(number(fresh, "SELECT COUNT(*) FROM t INDEXED BY t_v WHERE v >= 'c'"), 3000);
  }
}

}  // namespace
}  // namespace parlorix::testing
