// A flag that tasks can wait for: set wakes every waiter at once. It serves
// both as a one-time signal (set once, then replaced by a fresh one) and as
// an event that is set and cleared again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "velmora/util/Context.hpp"

namespace velmora {

class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void set();
  void clear();
  bool isSet() const;

  enum class WaitEnd { Set, TimedOut, Cancelled };
  // Waits until set, until realTimeout passes (none when it is negative) or
  // until ctx ends, whichever comes first.
  boost::asio::awaitable<WaitEnd> wait(std::chrono::steady_clock::duration realTimeout,
                                       Context ctx = {});

 private:
  boost::asio::any_io_executor executor_;
  mutable std::mutex lock_;
  bool set_ = false;
  std::vector<std::weak_ptr<boost::asio::steady_timer>> waiters_;
};

// Sleeps for a real duration; false when ctx ended first.
boost::asio::awaitable<bool> sleepFor(std::chrono::steady_clock::duration realDelay,
                                      const Context& ctx);

}  // namespace velmora
