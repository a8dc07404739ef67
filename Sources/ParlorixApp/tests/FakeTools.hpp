#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/ErrorCode.hpp"
#include "Support.hpp"

namespace parlorix::testing {

// Tools for the server's sessions: "slow" runs until released or cancelled,
// "together" holds its thread until as many calls as holdTogether() named
// are inside it at once (or 20 seconds passed) and says which, every other
// tool answers at once with its name as the summary.
class FakeTools {
 public:
  boost::asio::awaitable<Envelope> call(std::string name, hublet::JSON,
                                        std::optional<std::string>) {
    if (name == "together") {
      std::unique_lock lock(mutex_);
      ++inside_;
      changed_.notify_all();
      const bool met =
          changed_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= together_; });
      co_return Envelope(met ? "together" : "alone");
    }
    if (name != "slow") {
      record(name);
      co_return Envelope(name);
    }
    record("slow started");
    for (;;) {
      if (released_) {
        record("slow finished");
        co_return Envelope("slow");
      }
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor,
                                     std::chrono::milliseconds(5));
      co_await tick.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) {
        record("slow cancelled");
        co_return Envelope(ParlorixError(ErrorCode::denied));
      }
    }
  }

  // A tool's call given at once, without a coroutine.
  Envelope now(std::string name) {
    record(name + " at once");
    return Envelope(std::move(name));
  }

  void release() { released_ = true; }
  void holdTogether(int calls) {
    std::lock_guard lock(mutex_);
    together_ = calls;
  }

  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  EngineSnapshot snapshot;
  std::atomic<bool> snapshotFails = false;

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::atomic<bool> released_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int together_ = 1;
  int inside_ = 0;
};

}  // namespace parlorix::testing
