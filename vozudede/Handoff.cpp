#include "vozudede/Handoff.hpp"

#include <chrono>

#include "velmora/store/sqlstore/Database.hpp"

namespace vozudede {

namespace {

namespace sql = velmora::store::sqlstore;

constexpr std::int64_t keptMillis = 14LL * 24 * 60 * 60 * 1000;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SQLHandoffStore : public HandoffStore {
 public:
  explicit SQLHandoffStore(std::shared_ptr<sql::Database> database)
      : database_(std::move(database)) {
    // AUTOINCREMENT: a number is never given twice, even after the newest
    // rows were confirmed and deleted, so a confirmation that arrives late
    // cannot remove a newer event.
    database_->execScript(Context(),
                          "CREATE TABLE IF NOT EXISTS vozudede_handoff ("
                          "number INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "event TEXT NOT NULL, "
                          "insert_timestamp INTEGER NOT NULL)");
    database_->exec(Context(), "DELETE FROM vozudede_handoff WHERE insert_timestamp < $1",
                    {nowMillis() - keptMillis});
  }

  std::int64_t keep(const std::string& event) override {
    // Synced: the message an event came from is receipted once its unit has
    // committed, and the server never sends a receipted message again. A
    // unit of many messages (a burst) syncs once for all of them.
    std::int64_t number = 0;
    database_->doSyncedTxn(Context(), [&](const Context& ctx) {
      // The number is the row's rowid (its INTEGER PRIMARY KEY).
      number = database_->insertRow(
          ctx, "INSERT INTO vozudede_handoff (event, insert_timestamp) VALUES ($1, $2)",
          {event, nowMillis()});
    });
    return number;
  }

  void whenDurable(std::function<void()> fn) override {
    database_->afterCommit(Context(), std::move(fn));
  }

  void confirm(const std::vector<std::int64_t>& numbers) override {
    if (numbers.empty()) return;
    database_->doTxn(Context(), [&](const Context& ctx) {
      for (std::int64_t number : numbers)
        database_->exec(ctx, "DELETE FROM vozudede_handoff WHERE number = $1", {number});
    });
  }

  std::vector<Kept> unconfirmed() override {
    std::vector<Kept> kept;
    for (auto& row :
         database_->query(Context(), "SELECT number, event FROM vozudede_handoff ORDER BY number"))
      kept.push_back({row.int64(0), row.text(1)});
    return kept;
  }

 private:
  std::shared_ptr<sql::Database> database_;
};

}  // namespace

std::shared_ptr<HandoffStore> sqlHandoffStore(std::shared_ptr<sql::Database> database) {
  return std::make_shared<SQLHandoffStore>(std::move(database));
}

}  // namespace vozudede
