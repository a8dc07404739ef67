// How the client waits and draws random numbers. Every pause of the
// connection code goes through here, so that tests can run the real
// protocol durations on a compressed clock and pick the random draws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velmora/util/Time.hpp"

namespace velmora {

struct Timing {
  using Steady = std::chrono::steady_clock;

  // The real time a timer runs for a protocol duration.
  std::function<Steady::duration(Duration)> realDelay;
  // Protocol time: elapsed real time as the protocol counts it.
  std::function<Steady::time_point()> monotonicNow;
  std::function<Time()> wallNow;
  // A uniform draw from [0, bound).
  std::function<std::uint64_t(std::uint64_t bound)> randomBelow;

  // Real time, and draws from the system's random source.
  static std::shared_ptr<Timing> System();
};

}  // namespace velmora
