#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "TempDir.hpp"
#include "velmora/store/sqlstore/Database.hpp"

namespace velmora::store::sqlstore {
namespace {

using testing::TempDir;

TEST(DatabaseTests, RewritesNumberedPlaceholdersOutsideLiterals) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT $1, $2, $12", "SELECT ?1, ?2, ?12"},
      {"WHERE a LIKE $2 || ':%'", "WHERE a LIKE ?2 || ':%'"},
      {"SELECT '$1', \"$2\", $3", "SELECT '$1', \"$2\", ?3"},
      {"SELECT 'it''s $1', $1", "SELECT 'it''s $1', ?1"},
      {"SELECT $a, $", "SELECT $a, $"},
      // An apostrophe inside a comment opens no literal.
      {"SELECT $1 -- don't\nFROM t WHERE x=$2", "SELECT ?1 -- don't\nFROM t WHERE x=?2"},
      {"SELECT /* it's */ $1, '$2' /* $3 */", "SELECT /* it's */ ?1, '$2' /* $3 */"},
      {"SELECT '--', $1", "SELECT '--', ?1"},
      {"SELECT $1 -- $2", "SELECT ?1 -- $2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewritePlaceholders(c.in), c.out) << c.in;
}

TEST(DatabaseTests, CreatesPrivateFileAndFolders) {
  TempDir dir;
  const std::string path = dir.file("session/inner/whatsapp.db");
  auto db = Database::open(path);
  db->exec({}, "CREATE TABLE t (x INTEGER)");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(dir.file("session").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  ASSERT_EQ(::stat(dir.file("session/inner").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
}

TEST(DatabaseTests, EveryPooledConnectionHasForeignKeysWALAndTimeout) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->doTxn({}, [&](const Context& txCtx) {
    db->exec(txCtx, "CREATE TABLE t (x INTEGER)");
    auto check = [&](const Context& ctx) {
      EXPECT_EQ(db->queryRow(ctx, "PRAGMA foreign_keys")->int64(0), 1);
      EXPECT_EQ(db->queryRow(ctx, "PRAGMA journal_mode")->text(0), "wal");
      EXPECT_EQ(db->queryRow(ctx, "PRAGMA busy_timeout")->int64(0), 10000);
    };
    check(txCtx);
    // On another thread, outside the unit, another connection serves.
    std::thread([&] { check(Context{}); }).join();
  });
}

TEST(DatabaseTests, TransactionsJoinAndRollBackAsOneUnit) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (x INTEGER PRIMARY KEY)");
  const Error boom("boom");
  try {
    db->doTxn({}, [&](const Context& outer) {
      db->exec(outer, "INSERT INTO t (x) VALUES ($1)", {1});
      // An inner unit joins the outer one instead of committing on its own.
      db->doTxn(outer, [&](const Context& inner) {
        EXPECT_EQ(inner.transaction(), outer.transaction());
        db->exec(inner, "INSERT INTO t (x) VALUES ($1)", {2});
      });
      throw boom;
    });
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(boom));
  }
  EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM t")->int64(0), 0);

  db->doTxn({}, [&](const Context& ctx) { db->exec(ctx, "INSERT INTO t (x) VALUES ($1)", {3}); });
  EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM t")->int64(0), 1);
}

// An event handler reached from inside a unit of work runs its statements
// without the unit's context; on its own connection it would wait for the
// write lock its own thread holds.
TEST(DatabaseTests, StatementsOnTheThreadOfAnOpenUnitJoinItAndWaitersRunOnlyAfterItsCommit) {
  TempDir dir;
  OpenOptions options;
  options.busyTimeoutMillis = 200;
  auto db = Database::open(dir.file("a.db"), options);
  db->exec({}, "CREATE TABLE t (x INTEGER PRIMARY KEY)");
  auto committed = [&] {
    // Another thread sees only what has committed.
    std::int64_t n = 0;
    std::thread([&] { n = db->queryRow({}, "SELECT COUNT(*) FROM t")->int64(0); }).join();
    return n;
  };
  std::vector<std::int64_t> seenAfterCommit;
  const Error boom("boom");
  for (const bool fail : {true, false}) {
    try {
      db->doTxn({}, [&](const Context& ctx) {
        db->exec(ctx, "INSERT INTO t (x) VALUES ($1)", {1});
        db->exec(Context{}, "INSERT INTO t (x) VALUES ($1)", {2});
        db->doTxn(Context{}, [&](const Context& inner) {
          EXPECT_EQ(inner.transaction(), ctx.transaction());
          db->exec(inner, "INSERT INTO t (x) VALUES ($1)", {3});
        });
        db->afterCommit(Context{}, [&] { seenAfterCommit.push_back(committed()); });
        EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM t")->int64(0), 3);
        EXPECT_EQ(committed(), 0);
        if (fail) throw boom;
      });
      EXPECT_FALSE(fail);
    } catch (const Error& e) {
      EXPECT_TRUE(fail && e.is(boom));
    }
    // A unit rolled back takes the joined writes with it, and its waiters.
    EXPECT_EQ(seenAfterCommit, fail ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{3});
  }
  // Outside any unit a waiter runs at once.
  db->afterCommit(Context{}, [&] { seenAfterCommit.push_back(-1); });
  EXPECT_EQ(seenAfterCommit, (std::vector<std::int64_t>{3, -1}));
}

// A unit whose caller syncs its log on another thread commits without the
// sync and hands back the log (only when a durable unit joined it) and its
// waiters, unrun; joining an outer unit it hands back nothing.
TEST(DatabaseTests, AUnitSyncedLaterHandsBackItsLogAndWaitersUnrun) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (x INTEGER PRIMARY KEY)");
  int ran = 0;
  struct Case {
    const char* name;
    bool durableJoins;
    std::string log;
  };
  for (const Case& c : {Case{"plain", false, ""}, Case{"durable", true, dir.file("a.db-wal")}}) {
    SCOPED_TRACE(c.name);
    auto unsynced = db->doTxnSyncingLater({}, [&](const Context& ctx) {
      db->exec(ctx, "INSERT INTO t (x) VALUES (NULL)");
      if (c.durableJoins) db->doSyncedTxn(ctx, [](const Context&) {});
      db->afterCommit(ctx, [&] { ++ran; });
    });
    EXPECT_EQ(unsynced.log.path, c.log);
    ASSERT_EQ(unsynced.waiters.size(), 1u);
    EXPECT_EQ(ran, 0);
    if (!unsynced.log.path.empty()) EXPECT_NO_THROW(syncLog(unsynced.log));
    unsynced.waiters.front()();
    EXPECT_EQ(ran, 1);
    ran = 0;
  }
  db->doTxn({}, [&](const Context& ctx) {
    auto inner = db->doTxnSyncingLater(ctx, [&](const Context& joined) {
      db->doSyncedTxn(joined, [](const Context&) {});
      db->afterCommit(joined, [&] { ++ran; });
    });
    EXPECT_TRUE(inner.log.path.empty());
    EXPECT_TRUE(inner.waiters.empty());
  });
  EXPECT_EQ(ran, 1);
}

TEST(DatabaseTests, ALogSyncedLaterReportsOnTheSyncingThreadAndAMissingLogNeedsNothing) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (x INTEGER PRIMARY KEY)");
  LogFile log = db->doTxnSyncingLater({}, [&](const Context& ctx) {
                    db->doSyncedTxn(ctx, [&](const Context& inner) {
                      db->exec(inner, "INSERT INTO t (x) VALUES (1)");
                    });
                  }).log;
  ASSERT_FALSE(log.path.empty());
  auto later = [](const LogFile& file) {
    std::promise<std::pair<std::thread::id, std::exception_ptr>> ended;
    syncLogLater(file, [&](std::exception_ptr failure) {
      ended.set_value({std::this_thread::get_id(), failure});
    });
    return ended.get_future().get();
  };
  const auto [thread, failure] = later(log);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_FALSE(failure);
  // What cannot be opened as a log fails; a log removed (the last
  // connection closed, after its checkpoint synced the database) is fine.
  LogFile notALog{log.vfs, dir.path().string()};
  EXPECT_THROW(syncLog(notALog), Error);
  EXPECT_TRUE(later(notALog).second);
  db->close();
  ASSERT_FALSE(std::filesystem::exists(log.path));
  EXPECT_NO_THROW(syncLog(log));
}

// Several messages share one unit, each a step: one that fails must take
// only its own writes and waiters with it.
TEST(DatabaseTests, AFailedStepUndoesOnlyItsOwnWritesAndWaiters) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (x INTEGER PRIMARY KEY)");
  std::vector<int> waited;
  const Error boom("boom");
  db->doTxn({}, [&](const Context& ctx) {
    for (int x : {1, 2, 3}) {
      try {
        // Joined from the thread alone, as a handler's statements are.
        db->doStep(x == 2 ? Context{} : ctx, [&](const Context& step) {
          db->exec(step, "INSERT INTO t (x) VALUES ($1)", {x});
          db->exec(Context{}, "INSERT INTO t (x) VALUES ($1)", {x * 10});
          db->afterCommit(step, [&waited, x] { waited.push_back(x); });
          if (x == 2) throw boom;
        });
        EXPECT_NE(x, 2);
      } catch (const Error& e) {
        EXPECT_TRUE(x == 2 && e.is(boom));
      }
    }
    EXPECT_TRUE(waited.empty());
  });
  std::vector<std::int64_t> rows;
  for (const auto& row : db->query({}, "SELECT x FROM t ORDER BY x"))
    rows.push_back(row.int64(0));
  EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 3, 10, 30}));
  EXPECT_EQ(waited, (std::vector<int>{1, 3}));

  // Outside a unit a step is a unit of its own.
  EXPECT_THROW(db->doStep({},
                          [&](const Context& step) {
                            db->exec(step, "INSERT INTO t (x) VALUES ($1)", {4});
                            throw boom;
                          }),
               Error);
  db->doStep({}, [&](const Context& step) { db->exec(step, "INSERT INTO t (x) VALUES (5)"); });
  EXPECT_EQ(db->queryRow({}, "SELECT group_concat(x) FROM t WHERE x IN (4, 5)")->text(0), "5");
}

TEST(DatabaseTests, AnInsertedRowGivesItsRowidInAndOutsideAUnit) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (n INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT UNIQUE)");
  EXPECT_EQ(db->insertRow({}, "INSERT INTO t (v) VALUES ($1)", {"a"}), 1);
  db->doTxn({}, [&](const Context& ctx) {
    EXPECT_EQ(db->insertRow(ctx, "INSERT INTO t (v) VALUES ($1)", {"b"}), 2);
    // Joined from the thread alone, it is still this unit's row.
    EXPECT_EQ(db->insertRow(Context{}, "INSERT INTO t (v) VALUES ($1)", {"c"}), 3);
  });
  // A row that was not inserted has no rowid to give.
  EXPECT_THROW(db->insertRow({}, "INSERT OR IGNORE INTO t (v) VALUES ($1)", {"a"}), Error);
  EXPECT_GT(db->insertRow({}, "INSERT INTO t (v) VALUES ($1)", {"d"}), 3);
}

TEST(DatabaseTests, BindsBytesAsBlobsAndTextAsText) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  const Bytes key = {'a', 'b', 0, 'c'};
  auto row =
      db->queryRow({}, "SELECT typeof($1), typeof($2), typeof($3), $1", {key, "text", Bytes{}});
  EXPECT_EQ(row->text(0), "blob");
  EXPECT_EQ(row->text(1), "text");
  EXPECT_EQ(row->text(2), "blob");
  EXPECT_EQ(row->blob(3), key);
}

TEST(DatabaseTests, StatementsRunOnlyWithEveryValueBound) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE t (a TEXT, b TEXT)");
  db->exec({}, "INSERT INTO t (a, b) VALUES ($1, $2)", {"x", "y"});
  // A missing value must not run as NULL.
  for (const Args& args : {Args{"x"}, Args{"x", "y", "z"}}) {
    try {
      db->queryRow({}, "SELECT COUNT(*) FROM t WHERE a=$1 AND b=$2", args);
      ADD_FAILURE() << args.size() << " arguments accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "sql: expected 2 arguments, got " + std::to_string(args.size()));
    }
  }
  // A comment with an apostrophe leaves the placeholders after it working.
  auto row = db->queryRow({}, "SELECT COUNT(*) FROM t WHERE b=$2 -- don't\nAND a=$1", {"x", "y"});
  EXPECT_EQ(row->int64(0), 1);
}

TEST(DatabaseTests, ClosedDatabaseRefusesWork) {
  TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->close();
  db->close();
  EXPECT_THROW(db->exec({}, "SELECT 1"), Error);
}

}  // namespace
}  // namespace velmora::store::sqlstore

namespace velmora::store::sqlstore {
namespace {

TEST(DatabaseConcurrencyTests, ParallelUnitsOfWorkWaitForEachOther) {
  testing::TempDir dir;
  auto db = Database::open(dir.file("a.db"));
  db->exec({}, "CREATE TABLE counter (n INTEGER)");
  db->exec({}, "INSERT INTO counter (n) VALUES (0)");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Read then write in one unit: without the write lock taken up front
        // two units could both read the same value.
        db->doTxn({}, [&](const Context& ctx) {
          const auto n = db->queryRow(ctx, "SELECT n FROM counter")->int64(0);
          db->exec(ctx, "UPDATE counter SET n=$1", {n + 1});
        });
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(db->queryRow({}, "SELECT n FROM counter")->int64(0), 100);
}

}  // namespace
}  // namespace velmora::store::sqlstore
