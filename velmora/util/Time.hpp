#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// A point in time of the WhatsApp client. The default value, the Unix epoch,
// is the "zero time": the protocol writes both as 0.
using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline Time Now() {
  return std::chrono::system_clock::now();
}
inline bool IsZero(Time time) {
  return time == Time{};
}

namespace detail {
// Seconds or milliseconds far outside the clock's range (about 292 years
// around 1970) saturate instead of overflowing.
template <class Unit>
Time clampedTime(std::int64_t count) {
  using namespace std::chrono;
  constexpr auto limit = duration_cast<Unit>(Time::duration::max()).count();
  if (count >= limit) return Time::max();
  if (count <= -limit) return Time::min();
  return Time{duration_cast<Time::duration>(Unit(count))};
}
}  // namespace detail

inline Time UnixTime(std::int64_t seconds) {
  return seconds == 0 ? Time{} : detail::clampedTime<std::chrono::seconds>(seconds);
}
inline Time UnixMilliTime(std::int64_t milliseconds) {
  return milliseconds == 0 ? Time{} : detail::clampedTime<std::chrono::milliseconds>(milliseconds);
}
inline Time UnixMicroTime(std::int64_t microseconds) {
  return microseconds == 0 ? Time{} : detail::clampedTime<std::chrono::microseconds>(microseconds);
}
inline std::int64_t Unix(Time time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}
inline std::int64_t UnixMilli(Time time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace velmora
