// The clock that keeps counting while the machine sleeps, for time limits
// and ticks that must not be stretched by a suspended laptop.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>

#include <time.h>

#include <chrono>

namespace hublet {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec now;
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};

using BootTimer = boost::asio::basic_waitable_timer<BootClock>;

}  // namespace hublet
