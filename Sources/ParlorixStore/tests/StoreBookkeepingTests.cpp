/*
 * Checks that activity rows and handle records queued by the ...Later calls end up in the database
 * as if they had been written at once. Tests queue entries, then make them land by a read, by
 * flushBookkeeping, by reopening, or by waiting for the store's own thread. What landed is read
 * back through the store or through count, which looks at the tables without flushing. The order
 * of calls within a test matters, because a later write for a digest has to win over an earlier
 * queued one.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

using StoreBookkeeping = StoreTest;

void logCall(Store& store, const std::string& tool) {
  store.logActivityLater(std::string("h1"), std::string("agent"), tool, std::nullopt, "ok",
                         std::nullopt);
}

std::vector<std::string> tools(const std::vector<Store::ActivityRow>& rows) {
  std::vector<std::string> result;
  for (const auto& row : rows)
    result.push_back(row.tool);
  return result;
}

TEST_F(StoreBookkeeping, QueuedRowsAreSeenByEveryReadAndKeptAtClosing) {
  logCall(store(), "parlorix_chats");
  store().saveHandleLater("d1", "h1", std::string("first use"));
  logCall(store(), "parlorix_read");
  store().saveHandleLater("d1", "h1", std::string("second use"));
  // An immediate row lands after the queued ones.
  store().logActivity(std::nullopt, std::string("agent"), "parlorix_status", std::nullopt, "ok",
                      std::nullopt);
  // No flush is called first: the read itself has to bring in the queued rows, and in their right
  // order, or parlorix_status would not be the newest.
  EXPECT_EQ(tools(store().activity(10, std::nullopt)),
            (std::vector<std::string>{"parlorix_status", "parlorix_read", "parlorix_chats"}));
  EXPECT_EQ(store().handles<std::string>(),
            (std::vector<std::pair<std::string, std::string>>{{"d1", "second use"}}));

  logCall(store(), "parlorix_search");
  store().saveHandleLater("d2", "h2", std::string("queued at closing"));
  reopen();
  // Nothing reads through the store between queueing and reopening, so closing has to write
  // whatever is still queued.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_activity WHERE tool = 'parlorix_search'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle WHERE digest = 'd2'"), 1);
  // Three of the four rows carry h1 and the immediate one carries no handle: the list names h1
  // once and leaves the missing one out.
  EXPECT_EQ(store().activityHandleIDs(), std::vector<std::string>{"h1"});
}

TEST_F(StoreBookkeeping, TheThreadWritesEachBatchByItselfTheFirstAfterAQuietSpellToo) {
  // Seen through a connection of its own, which flushes nothing: the rows
  // the store's thread has written by itself within a few seconds.
  auto writtenBehind = [&](std::int64_t expected) {
    std::int64_t seen = 0;
    // At most 400 waits of 5 ms, so two seconds or a little more; the loop ends as soon as enough
    // rows are there and returns the last count, which a failure then prints.
    for (int i = 0; i < 400 && seen < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = count("SELECT COUNT(*) FROM rx_activity");
    }
    return seen;
  };
  logCall(store(), "parlorix_chats");
  logCall(store(), "parlorix_read");
  EXPECT_EQ(writtenBehind(2), 2);
  // The queue is empty again and the thread waits for a first entry.
  logCall(store(), "parlorix_search");
  EXPECT_EQ(writtenBehind(3), 3);
  store().saveHandleLater("d1", "h1", std::string("use"));
  logCall(store(), "parlorix_people");
  EXPECT_EQ(writtenBehind(4), 4);
}

TEST_F(StoreBookkeeping, ALaterWriteOfTheHandleIsNeverUndoneByAQueuedOne) {
  store().saveHandleLater("d1", "h1", std::string("last use"));
  // The immediate write must also outdate the entry still queued for d1; otherwise the flush would
  // put "last use" back over it.
  store().saveHandle("d1", "h1", std::string("rule changed"));
  store().flushBookkeeping();
  EXPECT_EQ(store().handles<std::string>().at(0).second, "rule changed");

  store().saveHandleLater("d1", "h1", std::string("used again"));
  // Likewise, a queued write that outlived this deletion would bring the row back at the flush or
  // at closing.
  store().deleteHandle("d1");
  store().flushBookkeeping();
  reopen();
  EXPECT_TRUE(store().handles<std::string>().empty());
}

TEST_F(StoreBookkeeping, AQueuedDeletionEndsTheHandleAsADeletionAtOnceWould) {
  store().saveHandle("stored", "h1", std::string("rules"));
  store().saveHandleLater("stored", "h1", std::string("last use"));
  // This digest already has a row, so the deletion has to reach the table and not merely cancel
  // the queued write before it.
  store().deleteHandleLater("stored");
  // Opened and closed within one batch: the row is never written.
  store().saveHandleLater("brief", "h2", std::string("created"));
  store().deleteHandleLater("brief");
  // Saved again after its deletion: the newest write stands.
  store().saveHandleLater("back", "h3", std::string("created"));
  store().deleteHandleLater("back");
  store().saveHandleLater("back", "h3", std::string("saved again"));
  store().deleteHandleLater("never stored");
  EXPECT_EQ(store().handles<std::string>(),
            (std::vector<std::pair<std::string, std::string>>{{"back", "saved again"}}));

  store().deleteHandleLater("back");
  reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle"), 0);
}

TEST_F(StoreBookkeeping, AQueuedRecordIsWrittenAsItWasWhenQueued) {
  std::string record = "first use";
  store().saveHandleLater("d1", "h1", record);
  // Fails the test if the queue refers to the caller's string instead of holding its value from
  // the time of the call.
  record = "changed after queueing";
  store().saveHandleLater("d2", "h2", std::string("other handle"));
  // A record of another type for the same digest takes the first one's place.
  store().saveHandleLater("d2", "h2", std::int64_t{7});
  store().flushBookkeeping();
  EXPECT_EQ(store().handles<std::string>(),
            (std::vector<std::pair<std::string, std::string>>{{"d1", "first use"}}));
  EXPECT_EQ(store().handles<std::int64_t>(),
            (std::vector<std::pair<std::string, std::int64_t>>{{"d2", 7}}));
}

TEST_F(StoreBookkeeping, ARefusedRowLeavesTheOthersWritten) {
  // Aborts inserts into rx_handle only, so one entry of the batch fails between two activity rows
  // that must still land.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON rx_handle BEGIN SELECT RAISE(ABORT, 'full'); END");
  logCall(store(), "parlorix_chats");
  store().saveHandleLater("d1", "h1", std::string("use"));
  logCall(store(), "parlorix_read");
  store().flushBookkeeping();
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_activity"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle"), 0);
  // Nothing is left queued to fail again.
  sql("DROP TRIGGER refuse");
  // With the trigger gone, an entry kept for another try would succeed now; the count of 0 shows
  // it was dropped.
  store().flushBookkeeping();
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle"), 0);
}

TEST_F(StoreBookkeeping, ARefusedActivityRowAmongOthersIsTheOnlyOneLeftOut) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON rx_activity WHEN NEW.tool = 'parlorix_read' "
      "BEGIN SELECT RAISE(ABORT, 'full'); END");
  logCall(store(), "parlorix_chats");
  logCall(store(), "parlorix_read");
  store().saveHandleLater("d1", "h1", std::string("use"));
  logCall(store(), "parlorix_search");
  store().flushBookkeeping();
  EXPECT_EQ(tools(store().activity(10, std::nullopt)),
            (std::vector<std::string>{"parlorix_search", "parlorix_chats"}));
  EXPECT_EQ(store().handles<std::string>(),
            (std::vector<std::pair<std::string, std::string>>{{"d1", "use"}}));
}

// A batch long enough to be written several rows to a statement, in
// statements of each size, with every column varying and absent in turn:
// each row lands whole, in the order queued, and a refused row in the middle
// of a statement leaves out only itself.
TEST_F(StoreBookkeeping, ALongBatchKeepsEveryRowWholeAndInOrder) {
  // Absent when i is a multiple of every. With 2, 3, 5 and 4 as divisors, row 1 has all four
  // texts, row 30 only its detail, and rows 0, 60 and 120 none.
  auto optional = [](int i, int every, const std::string& text) {
    return i % every == 0 ? std::nullopt : std::optional<std::string>(text + std::to_string(i));
  };
  auto expectedRow = [&](int i) {
    Store::ActivityRow row;
    row.at = at(1'800'000'000 + i);
    row.handle = optional(i, 2, "handle ");
    row.agent = optional(i, 3, "agent ");
    row.tool = "tool " + std::to_string(i);
    row.chat = optional(i, 5, "chat ");
    row.outcome = i % 7 == 0 ? "denied" : "ok";
    row.detail = optional(i, 4, "detail ");
    return row;
  };
  auto queue = [&](int rows) {
    for (int i = 0; i < rows; ++i) {
      auto row = expectedRow(i);
      // The call takes no time, so the clock is set to the row's own second before each one.
      now_ = row.at;
      store().logActivityLater(row.handle, row.agent, row.tool, row.chat, row.outcome, row.detail);
    }
    store().flushBookkeeping();
  };
  auto written = [&] {
    auto rows = store().activity(1000, std::nullopt);
    // Back to queue order, with ids cleared, because the expected rows are built without one and
    // the comparison covers the whole row.
    std::reverse(rows.begin(), rows.end());
    for (auto& row : rows)
      row.id = 0;
    return rows;
  };
  // 64 + 64 + 16 + 4 + 1 + 1 rows.
  constexpr int rows = 150;
  queue(rows);
  std::vector<Store::ActivityRow> expected;
  for (int i = 0; i < rows; ++i)
    expected.push_back(expectedRow(i));
  EXPECT_EQ(written(), expected);

  // The table is emptied so the same 150 rows can be queued again. Row 30 lies inside the first
  // statement of 64, so its refusal must not take the other 63 with it.
  sql("DELETE FROM rx_activity; CREATE TRIGGER refuse BEFORE INSERT ON rx_activity "
      "WHEN NEW.tool = 'tool 30' BEGIN SELECT RAISE(ABORT, 'full'); END");
  queue(rows);
  expected.erase(expected.begin() + 30);
  EXPECT_EQ(written(), expected);
}

TEST(StoreBookkeepingInMemory, WritesAtOnce) {
  Store store(Store::inMemory);
  logCall(store, "parlorix_chats");
  store.saveHandleLater("d1", "h1", std::string("use"));
  EXPECT_EQ(store.activity(10, std::nullopt).size(), 1u);
  EXPECT_EQ(store.handles<std::string>().size(), 1u);
  store.deleteHandleLater("d1");
  EXPECT_TRUE(store.handles<std::string>().empty());
}

}  // namespace
}  // namespace parlorix::testing
