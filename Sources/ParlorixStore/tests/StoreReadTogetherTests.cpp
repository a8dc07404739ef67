// A thread's reads inside `readTogether` share one snapshot, and a write of
// its own ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "ParlorixStore/ConnectionPool.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

TEST(StoreReadTogether, ReadsShareOneSnapshotUntilTheThreadWrites) {
  TempFolder folder;
  Store store((folder.path() / "parlorix.db").string());
  const Account account{"+15550001@s.whatsapp.net"};
  const std::string ana = "+15550002@s.whatsapp.net";
  const std::string ben = "+15550003@s.whatsapp.net";
  std::optional<Reach> before;
  std::optional<Reach> meanwhile;
  std::optional<Reach> afterOwnWrite;
  store.readTogether([&] {
    before = store.chatRule(account, ana);
    std::thread([&] { store.setChatRule(account, ana, Reach::readable); }).join();
    meanwhile = store.chatRule(account, ana);
    store.setChatRule(account, ben, Reach::hidden);
    afterOwnWrite = store.chatRule(account, ana);
  });
  EXPECT_FALSE(before);
  EXPECT_FALSE(meanwhile) << "another thread's write showed inside the shared snapshot";
  EXPECT_EQ(afterOwnWrite, Reach::readable) << "the thread's own write left the old snapshot";
  EXPECT_EQ(store.chatRule(account, ben), Reach::hidden);
  EXPECT_EQ(store.chatRule(account, ana), Reach::readable);
}

// A read that throws inside the run leaves the shared reader usable, and the
// run's end gives the reader back: more runs than the pool has readers go.
TEST(StoreReadTogether, AFailedReadLeavesTheRunAndThePoolUsable) {
  TempFolder folder;
  auto pool = ConnectionPool::file((folder.path() / "pool.db").string());
  pool->write(
      [](Connection& db) { db.execute("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (7)"); });
  auto count = [](Connection& db) {
    auto select = db.prepare("SELECT n FROM t");
    return select.step() ? select.int64(0) : -1;
  };
  for (int run = 0; run < 10; ++run) {
    std::int64_t after = 0;
    pool->together([&] {
      EXPECT_THROW(pool->read([](Connection& db) { db.execute("SELECT * FROM missing"); }),
                   SQLiteError);
      after = pool->read(count);
    });
    EXPECT_EQ(after, 7);
  }
}

}  // namespace
}  // namespace parlorix::testing
