// The clock that keeps counting while the machine sleeps, for time limits
// and ticks that must not be stretched by a suspended laptop; used by the
// helper side's sockets and the application's service client alike.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/wait_traits.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>

namespace parlorix {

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

// The reactor sleeps on the monotonic clock, which stands still during a
// suspend; waking at least once a second to read the boot clock again lets a
// deadline that passed during a suspend fire within a second of resuming.
struct BootWaitTraits {
  static constexpr BootClock::duration longestWait = std::chrono::seconds(1);
  static BootClock::duration to_wait_duration(const BootClock::duration& d) {
    return std::min(d, longestWait);
  }
  static BootClock::duration to_wait_duration(const BootClock::time_point& t) {
    return std::min(t - BootClock::now(), longestWait);
  }
};

using BootTimer = boost::asio::basic_waitable_timer<BootClock, BootWaitTraits>;

}  // namespace parlorix
