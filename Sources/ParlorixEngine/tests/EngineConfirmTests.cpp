// The confirmations the service is sent once events are stored: every one
// follows a sync of the store's log that covers the commits of the events
// it names, one sync for all the events of one confirmation.
#include <gtest/gtest.h>

#include <mutex>

#include "ParlorixEngine/tests/support/EngineHarness.hpp"
#include "ParlorixStore/SQLite.hpp"
#include "SyncRecorder.hpp"

namespace parlorix {
namespace {

using hublet::JSON;
using testing::EngineHarness;

// The store configures SQLite first; every sync the store asks for after
// that is seen here.
const bool syncsRecorded = [] {
  configureSQLite();
  testing::installSyncRecorder();
  return true;
}();

class EngineConfirm : public ::testing::Test {
 protected:
  EngineConfirm() {
    h.whatsApp->answer("accounts", JSON::Array{});
    h.whatsApp->answer("confirm", nullptr);
    const std::string path = (h.root / "store.db").string();
    h.store = std::make_shared<Store>(path);
    engine = h.makeEngine();
    // Stands in for the ingest: each event is one commit of its own.
    engine->eventPump().handleWith([this](Wire::Event event) -> boost::asio::awaitable<void> {
      auto store = h.store;
      auto commit = [store, number = *event.handoff] {
        store->setSetting("event " + std::to_string(number), std::string("stored"));
        return store->writtenFrames();
      };
      committedFrames = co_await engine->context().blocking(std::move(commit));
    });
    h.run(engine->start());
    testing::observeSyncs([this, log = path + "-wal"](const std::string& file) {
      if (file != log) return;
      std::lock_guard lock(mutex);
      ++syncs;
      syncedFrames = h.store->writtenFrames();
    });
  }
  ~EngineConfirm() override { testing::observeSyncs(nullptr); }

  Wire::Event kept(std::int64_t handoff) {
    Wire::Event event = Wire::Event::Log{"info", "test", std::to_string(handoff)};
    event.handoff = handoff;
    return event;
  }
  // The frames the last sync covered, and the syncs so far.
  std::pair<std::int64_t, int> synced() {
    std::lock_guard lock(mutex);
    return {syncedFrames, syncs};
  }
  std::size_t confirmations() const {
    std::size_t n = 0;
    for (const auto& call : h.whatsApp->calls())
      n += call.method == "confirm";
    return n;
  }

  EngineHarness h;
  std::shared_ptr<Engine> engine;
  std::int64_t committedFrames = 0;
  std::mutex mutex;
  std::int64_t syncedFrames = -1;
  int syncs = 0;
};

TEST_F(EngineConfirm, EveryConfirmationFollowsASyncOfTheCommitsOfItsEvents) {
  ASSERT_TRUE(syncsRecorded);
  h.whatsApp->hold("confirm");
  ASSERT_TRUE(h.whatsApp->emit(kept(1)));
  h.runUntil([&] { return h.whatsApp->heldCalls("confirm") == 1; });
  const auto [first, syncsAtFirst] = synced();
  EXPECT_GT(committedFrames, 0);
  EXPECT_GE(first, committedFrames);
  EXPECT_EQ(syncsAtFirst, 1);

  // Stored while that call is out, three events wait for one confirmation
  // and one sync after the last of their commits.
  for (std::int64_t n : {2, 3, 4})
    ASSERT_TRUE(h.whatsApp->emit(kept(n)));
  h.drain();
  EXPECT_EQ(synced().second, 1);
  const std::int64_t lastCommit = committedFrames;
  h.whatsApp->release("confirm");
  h.whatsApp->hold("confirm");
  h.runUntil([&] { return h.whatsApp->heldCalls("confirm") == 1; });
  const auto [second, syncsAtSecond] = synced();
  EXPECT_GE(second, lastCommit);
  EXPECT_EQ(syncsAtSecond, 2);
  EXPECT_EQ(confirmations(), 2u);
  EXPECT_EQ(h.whatsApp->calls().back().arguments,
            JSON::object({{"handoffs", JSON::array({2, 3, 4})}}));
  h.whatsApp->release("confirm");
  h.drain();
}

}  // namespace
}  // namespace parlorix
