// A read-only connection through the kept-map VFS keeps its map of the file
// across other connections' commits, and still reads every commit right:
// pages the checkpoint rewrote in place, pages past its map as the file
// grows, and a file a checkpoint cut shorter after a VACUUM.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ParlorixStore/KeptMap.hpp"
#include "ParlorixStore/SQLite.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

std::int64_t number(Connection& db, const std::string& sql) {
  db.execute("BEGIN");
  auto select = db.prepare(sql);
  const std::int64_t value = select.step() ? select.int64(0) : -1;
  db.execute("COMMIT");
  return value;
}

TEST(KeptMap, ReadsEveryCommitWhileTheMapIsKeptAcrossThem) {
  TempFolder folder;
  const auto path = (folder.path() / "kept.db").string();
  Connection writer(path, false);
  writer.execute(
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; PRAGMA synchronous = OFF;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, pad BLOB);"
      "WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 2000) "
      "INSERT INTO t (n, pad) SELECT v, zeroblob(300) FROM s;");
  writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  Connection reader(path, true, keptmap::vfsName());
  reader.execute("PRAGMA mmap_size = 268435456");
  ASSERT_EQ(number(reader, "SELECT sum(n) FROM t"), 2001000);

  // Rewritten in place: each commit folded into the file at once, so the
  // reader reads the new pages through its map.
  const auto keptBefore = keptmap::mapsKept();
  const auto droppedBefore = keptmap::mapsDropped();
  for (int round = 1; round <= 20; ++round) {
    writer.execute("UPDATE t SET n = n + 1 WHERE id % 20 = " + std::to_string(round % 20));
    writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(number(reader, "SELECT sum(n) FROM t"), 2001000 + 100 * round) << round;
  }
  EXPECT_GE(keptmap::mapsKept() - keptBefore, 19u) << "the map was not kept across commits";
  EXPECT_EQ(keptmap::mapsDropped(), droppedBefore);

  // Grown well past the map: the new pages read right, and the map is made
  // again once the file outgrew it.
  writer.execute(
      "WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 12000) "
      "INSERT INTO t (n, pad) SELECT 1, randomblob(1000) FROM s");
  writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(number(reader, "SELECT count(*) FROM t"), 14000);
  EXPECT_EQ(number(reader, "SELECT sum(length(pad)) FROM t"), 2000 * 300 + 12000 * 1000);
  EXPECT_EQ(keptmap::mapsDropped(), droppedBefore + 1);

  // Cut shorter: a VACUUM's checkpoint truncates the file under the map.
  writer.execute("DELETE FROM t WHERE id > 100");
  writer.execute("VACUUM");
  writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(number(reader, "SELECT count(*) FROM t"), 100);
  EXPECT_EQ(number(reader, "SELECT sum(length(pad)) FROM t"), 100 * 300);
  EXPECT_EQ(keptmap::mapsDropped(), droppedBefore + 2);
}

}  // namespace
}  // namespace parlorix::testing
