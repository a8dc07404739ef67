#include "velmora/util/Context.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct FakeTransaction : Transaction {
  int id = 0;
};

struct SessionCache {
  int entries = 0;
};

TEST(Context, BackgroundIsNeverDone) {
  Context background;
  EXPECT_FALSE(background.cancelled());
  EXPECT_EQ(background.err(), nullptr);
  EXPECT_NO_THROW(background.check());
  EXPECT_FALSE(background.deadline());
  EXPECT_EQ(background.transaction(), nullptr);
  EXPECT_EQ(background.value<SessionCache>(), nullptr);
  bool ran = false;
  auto registration = background.onCancel([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, CancellationReachesDerivedContextsAndCallbacksOnce) {
  auto [parent, cancelParent] = Context().withCancel();
  auto child = parent.withTransaction(std::make_shared<FakeTransaction>());
  auto [grandchild, cancelGrandchild] = child.withCancel();
  int calls = 0;
  auto registration = grandchild.onCancel([&] { ++calls; });
  int droppedCalls = 0;
  {
    auto dropped = grandchild.onCancel([&] { ++droppedCalls; });
  }

  cancelGrandchild();
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_FALSE(parent.cancelled());  // cancelling a child leaves its parent alone

  auto [other, cancelOther] = parent.withCancel();
  cancelParent();
  cancelParent();
  EXPECT_TRUE(other.cancelled());
  EXPECT_TRUE(child.cancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(droppedCalls, 0);
  EXPECT_TRUE(isError(other.err(), ErrCanceled));
  EXPECT_THROW(other.check(), Error);

  // Registering on a cancelled context runs the callback at once.
  bool late = false;
  auto lateRegistration = other.onCancel([&] { late = true; });
  EXPECT_TRUE(late);
  // A context derived after cancellation starts cancelled.
  EXPECT_TRUE(parent.withCancel().first.cancelled());
}

TEST(Context, DeadlinesOnlyShorten) {
  auto now = Context::Clock::now();
  auto near = Context().withDeadline(now + std::chrono::hours(1));
  auto later = near.withDeadline(now + std::chrono::hours(2));
  EXPECT_EQ(later.deadline(), now + std::chrono::hours(1));
  EXPECT_FALSE(later.cancelled());
  auto past = later.withDeadline(now - std::chrono::seconds(1));
  EXPECT_TRUE(past.cancelled());
  EXPECT_TRUE(isError(past.err(), ErrDeadlineExceeded));
}

TEST(Context, TransactionAndValuesAreInheritedAndShadowed) {
  auto outer = std::make_shared<FakeTransaction>();
  outer->id = 1;
  auto cache = std::make_shared<SessionCache>();
  cache->entries = 3;
  auto ctx = Context().withTransaction(outer).withValue(cache).withTimeout(std::chrono::hours(1));
  EXPECT_EQ(ctx.transactionAs<FakeTransaction>()->id, 1);
  EXPECT_EQ(ctx.value<SessionCache>()->entries, 3);

  auto inner = std::make_shared<FakeTransaction>();
  inner->id = 2;
  auto nested = ctx.withTransaction(inner).withValue(std::make_shared<SessionCache>());
  EXPECT_EQ(nested.transactionAs<FakeTransaction>()->id, 2);
  EXPECT_EQ(nested.value<SessionCache>()->entries, 0);
  // The context it came from is unchanged.
  EXPECT_EQ(ctx.transactionAs<FakeTransaction>()->id, 1);
  EXPECT_EQ(ctx.value<SessionCache>()->entries, 3);
}

}  // namespace
}  // namespace velmora

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora/util/ContextAsio.hpp"

namespace velmora {
namespace {

TEST(ContextAsio, CancellationAbortsABoundWait) {
  boost::asio::io_context io;
  auto [ctx, cancel] = Context().withCancel();
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  auto registration = bindCancellation(ctx, signal, io.get_executor());

  boost::asio::steady_timer timer(io, std::chrono::hours(1));
  boost::system::error_code result;
  bool done = false;
  timer.async_wait(boost::asio::bind_cancellation_slot(signal->slot(), [&](auto error) {
    result = error;
    done = true;
  }));
  boost::asio::post(io, [cancel = cancel] { cancel(); });
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(done);
  EXPECT_EQ(result, boost::asio::error::operation_aborted);
}

}  // namespace
}  // namespace velmora
