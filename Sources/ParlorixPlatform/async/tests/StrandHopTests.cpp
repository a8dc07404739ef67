// Hops to another strand: the result and the failure come back, and a
// cancellation of the caller reaches the operation on its own strand even
// when it races the operation's end.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ParlorixPlatform/async/StrandHop.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Strand = asio::strand<asio::any_io_executor>;

class StrandHop : public ::testing::Test {
 protected:
  StrandHop() : work(io.get_executor()) {
    for (int i = 0; i < 4; ++i)
      pool.emplace_back([this] { io.run(); });
  }
  ~StrandHop() override {
    work.reset();
    io.stop();
    for (auto& thread : pool)
      thread.join();
  }

  // Runs the coroutine on `caller` and gives its outcome.
  template <class T>
  std::future<T> start(const Strand& caller, asio::awaitable<T> coroutine,
                       asio::cancellation_slot slot = {}) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        caller, std::move(coroutine),
        asio::bind_cancellation_slot(slot, [promise](std::exception_ptr failure, T value) {
          if (failure)
            promise->set_exception(failure);
          else
            promise->set_value(std::move(value));
        }));
    return future;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
  Strand caller = asio::make_strand(io.get_executor());
  Strand owner = asio::make_strand(io.get_executor());
};

// Waits on the owner's strand until cancelled (or a long time); tells
// whether it was cancelled and that it ran on its strand.
asio::awaitable<int> sleeper(Strand owner, std::chrono::milliseconds length) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!owner.running_in_this_thread()) co_return -1;
  asio::steady_timer timer(owner, length);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!owner.running_in_this_thread()) co_return -1;
  co_return error == asio::error::operation_aborted ? 1 : 0;
}

TEST_F(StrandHop, GivesBackTheResultAndTheFailureOnTheCallersStrand) {
  auto hopped = [](Strand caller, Strand owner) -> asio::awaitable<int> {
    int value = co_await hop(owner, sleeper(owner, 1ms));
    if (!caller.running_in_this_thread()) co_return -1;
    co_return value;
  };
  EXPECT_EQ(start(caller, hopped(caller, owner)).get(), 0);

  auto failing = [](Strand owner) -> asio::awaitable<int> {
    co_return co_await hop(owner, []() -> asio::awaitable<int> {
      throw std::runtime_error("broken");
      co_return 0;
    }());
  };
  EXPECT_THROW(start(caller, failing(owner)).get(), std::runtime_error);
}

TEST_F(StrandHop, CarriesTheCallersCancellationAndAnOwnersOne) {
  auto hopped = [](Strand owner) -> asio::awaitable<int> {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await hop(owner, sleeper(owner, 60s));
  };
  asio::cancellation_signal signal;
  auto cancelled = start(caller, hopped(owner), signal.slot());
  std::this_thread::sleep_for(20ms);
  asio::post(caller, [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), 1);

  auto cancellation = std::make_shared<HopCancellation>(owner);
  auto owned = [](Strand owner,
                  std::shared_ptr<HopCancellation> cancellation) -> asio::awaitable<int> {
    co_return co_await hop(owner, sleeper(owner, 60s), cancellation);
  };
  auto ended = start(caller, owned(owner, cancellation));
  std::this_thread::sleep_for(20ms);
  cancellation->cancel();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), 1);
}

// Cancellations that come just as operations end, from the caller's strand
// and from outside: every hop finishes, none throws onto a worker thread and
// nothing is touched after it is gone.
TEST_F(StrandHop, CancellationsRacingTheEndAreHarmless) {
  auto twoHops = [](Strand middle, Strand owner) -> asio::awaitable<int> {
    co_return co_await hop(middle, [](Strand owner) -> asio::awaitable<int> {
      co_return co_await hop(owner, sleeper(owner, 0ms));
    }(owner));
  };
  std::vector<std::future<int>> outcomes;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  for (int i = 0; i < 2000; ++i) {
    auto strand = asio::make_strand(io.get_executor());
    signals.push_back(std::make_unique<asio::cancellation_signal>());
    outcomes.push_back(start(strand, twoHops(asio::make_strand(io.get_executor()), owner),
                             signals.back()->slot()));
    auto* signal = signals.back().get();
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    try {
      EXPECT_GE(outcome.get(), 0);
    } catch (const boost::system::system_error&) {
      // A caller cancelled before its hop began may be told so.
    }
  }
}

}  // namespace
}  // namespace parlorix
