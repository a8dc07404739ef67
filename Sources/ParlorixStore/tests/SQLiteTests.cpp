// The connection's kept statements: borrowed by their text, handed back,
// borrowed twice at once, moved, and started over once full.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix {
namespace {

std::int64_t single(Connection& db, const std::string& sql, std::int64_t bound) {
  auto select = db.prepare(sql);
  select.with(bound);
  EXPECT_TRUE(select.step());
  return select.int64(0);
}

TEST(SQLiteStatements, KeptStatementsAnswerAsFreshOnes) {
  Connection db(":memory:", false);
  db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)");
  for (int k = 0; k < 10; ++k)
    db.prepare("INSERT INTO t VALUES (?, ?)").with(k, k * 10).run();
  const std::string lookup = "SELECT v FROM t WHERE k = ?";

  // The same text borrowed twice at once: each is a statement of its own,
  // and both are reused once handed back, in either order.
  for (int round = 0; round < 3; ++round) {
    auto outer = db.prepare(lookup);
    outer.with(2);
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(single(db, lookup, 7), 70);
    EXPECT_EQ(outer.int64(0), 20);
    // Moved, it goes on where it stood and is handed back once.
    auto moved = std::move(outer);
    EXPECT_EQ(moved.int64(0), 20);
    EXPECT_FALSE(moved.step());
  }
  // Bindings do not outlive a borrowing.
  {
    auto select = db.prepare("SELECT ?1 IS NULL");
    select.with(5);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64(0), 0);
  }
  EXPECT_EQ(single(db, "SELECT ?1 IS NULL OR 1", 0), 1);
  {
    auto select = db.prepare("SELECT ?1 IS NULL");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64(0), 1);
  }

  // More texts than are kept: the cache starts over and every one answers.
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 150; ++n)
      EXPECT_EQ(single(db, "SELECT v + " + std::to_string(n) + " FROM t WHERE k = ?", 3), 30 + n);
  }
  // A text that does not compile throws SQLite's error and leaves the kept
  // statements as they were.
  EXPECT_THROW(db.prepare("SELECT FROM nowhere"), SQLiteError);
  EXPECT_EQ(single(db, lookup, 9), 90);
}

}  // namespace
}  // namespace parlorix
