// The interface over a real engine: calls run on the engine's strand and
// every answer comes back through Qt's event queue, never inside the call.
//
// Before any Qt header: the fake service has a member that Qt's `emit`
// keyword would rewrite.
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ParlorixRecords/WireError.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/EngineModel.hpp"

namespace parlorix {
namespace {

struct EnginePortTest : ::testing::Test {
  testing::EngineHarness h;
  std::shared_ptr<Engine> engine;
  std::unique_ptr<QtEnginePort> port;
  void SetUp() override {
    h.whatsApp->answer("accounts", hublet::JSON::Array{});
    engine = h.makeEngine();
    port = std::make_unique<QtEnginePort>(engine);
  }
  // The engine's work, then the interface's.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      h.drain();
      QCoreApplication::processEvents();
    }
  }
};

TEST_F(EnginePortTest, SnapshotsAndAnswersArriveOnTheInterfaceThreadLater) {
  MainThread thread;
  EngineModel model(*port, thread.queue());
  std::vector<bool> paused;
  model.listeners.push_back([&](const std::optional<EngineSnapshot>&, const EngineSnapshot& now) {
    paused.push_back(now.paused);
  });
  model.observe();
  EXPECT_FALSE(model.snapshot());
  settle();
  ASSERT_TRUE(model.snapshot());

  bool done = false;
  port->setPaused(true, [&] { done = true; });
  h.drain();
  EXPECT_FALSE(done);  // not inside the engine's turn
  settle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(model.paused());
  EXPECT_EQ(paused.back(), true);

  std::optional<std::size_t> rows;
  port->activity(4, std::nullopt, [&](std::vector<Store::ActivityRow> got, std::exception_ptr e) {
    EXPECT_FALSE(e);
    rows = got.size();
  });
  std::optional<std::size_t> items;
  port->personScheduled(false, [&](std::vector<ScheduledItem> got) { items = got.size(); });
  std::optional<bool> cancelled;
  port->cancelScheduledAsPerson("nothing-like-it", [&](bool c) { cancelled = c; });
  settle();
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(cancelled, false);
}

TEST_F(EnginePortTest, AFailedStartBringsItsErrorBack) {
  h.whatsApp->failStart(std::make_exception_ptr(WireError("failed", "No service here.")));
  std::exception_ptr failure;
  bool answered = false;
  port->start([&](std::exception_ptr e) {
    failure = e;
    answered = true;
  });
  settle();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), WireError);
}

TEST_F(EnginePortTest, NoAnswerReachesAPortThatIsGone) {
  bool done = false;
  port->setPaused(true, [&] { done = true; });
  h.drain();
  port.reset();
  settle();
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace parlorix
