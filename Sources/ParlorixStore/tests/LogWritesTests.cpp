// The writer's log layer gathers log frames before they reach the file; a
// commit must still be in the file by the time other connections can see
// it, and a process that dies must leave a file that opens whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ParlorixStore/LogWrites.hpp"
#include "ParlorixStore/SQLite.hpp"

namespace parlorix::testing {
namespace {

namespace fs = std::filesystem;

class LogWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("parlorix-log-writes-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "store.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A writer through the layer, in the store's log mode; `cachePages` small
  // makes a transaction spill pages into the log before its commit, and
  // rewrite frames it already wrote.
  std::unique_ptr<Connection> writer(int cachePages) {
    auto db = std::make_unique<Connection>(path_, false, logWritesVfs());
    db->execute(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = " +
        std::to_string(cachePages));
    db->execute(
        "CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY, v BLOB NOT NULL);"
        "CREATE INDEX IF NOT EXISTS t_v ON t (v)");
    return db;
  }

  // One transaction: new rows, and every row rewritten, so pages of the
  // transaction are written again after it spilled them.
  static void round(Connection& db, int number, int rows) {
    Transaction transaction(db, Transaction::Mode::immediate);
    auto insert =
        db.prepare("INSERT INTO t (k, v) VALUES (?, randomblob(300 + abs(random()) % 900))");
    for (int i = 0; i < rows; ++i) {
      insert.reset();
      insert.with(static_cast<std::int64_t>(number) * rows + i).run();
    }
    db.execute("UPDATE t SET v = v || x'01' WHERE k % 3 = " + std::to_string(number % 3));
    transaction.commit();
  }

  // What a connection sees of the table: its row count and a digest of its
  // values.
  static std::pair<std::int64_t, std::int64_t> seen(Connection& db) {
    auto select = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(length(v) * (k + 1) + unicode(hex(v))), 0) FROM t");
    select.step();
    return {select.int64(0), select.int64(1)};
  }

  static std::string integrity(Connection& db) {
    auto check = db.prepare("PRAGMA integrity_check");
    check.step();
    return check.text(0);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogWritesTest, EveryCommitIsInTheFileWhenAReaderCanSeeIt) {
  // A roomy cache (frames only at commit) and one that spills mid-transaction.
  for (int cachePages : {2000, 8}) {
    SCOPED_TRACE("cache pages " + std::to_string(cachePages));
    fs::remove(path_);
    fs::remove(path_ + "-wal");
    fs::remove(path_ + "-shm");
    auto db = writer(cachePages);
    Connection reader(path_, true);
    for (int number = 0; number < 8; ++number) {
      round(*db, number, 100);
      EXPECT_EQ(seen(reader), seen(*db)) << "after commit " << number;
    }
    // The log folded into the file by another connection reads the same.
    {
      Connection other(path_, false);
      other.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    round(*db, 8, 100);
    EXPECT_EQ(seen(reader), seen(*db));
    auto expected = seen(*db);
    db.reset();
    Connection reopened(path_, false);
    EXPECT_EQ(integrity(reopened), "ok");
    EXPECT_EQ(seen(reopened), expected);
  }
}

TEST_F(LogWritesTest, AProcessThatDiesKeepsItsCommitsAndLosesOnlyTheOpenTransaction) {
  std::int64_t committed = 0;
  {
    // The rows the child commits, counted in this process.
    auto db = writer(8);
    for (int number = 0; number < 6; ++number)
      round(*db, number, 120);
    committed = seen(*db).first;
  }
  // Dying right after a commit, and with a transaction open that has
  // spilled frames past it.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "a transaction open" : "right after a commit");
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(path_ + suffix);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = writer(8);
      for (int number = 0; number < 6; ++number)
        round(*db, number, 120);
      if (open) {
        db->execute("BEGIN IMMEDIATE");
        db->execute("INSERT INTO t (k, v) SELECT k + 100000, randomblob(1000) FROM t");
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    Connection reopened(path_, false);
    EXPECT_EQ(integrity(reopened), "ok");
    // The values are random in each run: the rows are compared.
    EXPECT_EQ(seen(reopened).first, committed);
    auto stray = reopened.prepare("SELECT COUNT(*) FROM t WHERE k >= 100000");
    stray.step();
    EXPECT_EQ(stray.int64(0), 0);
  }
}

TEST_F(LogWritesTest, AWriteThatFailsFailsItsCommitAndKeepsTheEarlierOnes) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may grow to 1 MiB only: the log's gathered frames fail to go
    // out some commit or other. The exit status counts the commits that
    // succeeded, or is 255 when none failed.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int committed = 0;
    try {
      auto db = writer(2000);
      for (; committed < 200; ++committed)
        round(*db, committed, 40);
    } catch (const SQLiteError&) {
      ::_exit(committed);
    }
    ::_exit(255);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  int committed = WEXITSTATUS(status);
  ASSERT_LT(committed, 200) << "no write failed";
  ASSERT_GT(committed, 0);

  Connection reopened(path_, false);
  EXPECT_EQ(integrity(reopened), "ok");
  EXPECT_EQ(seen(reopened).first, committed * 40);
}

}  // namespace
}  // namespace parlorix::testing
