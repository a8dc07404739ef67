#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// A point in time of the WhatsApp client, kept in microseconds so that far
// dates (a mute "forever" ends in the year 9999) still fit. The default value,
// the Unix epoch, is the "zero time": the protocol writes both as 0.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
using Duration = std::chrono::nanoseconds;

inline Time Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}
inline bool IsZero(Time time) { return time == Time{}; }
inline Time UnixTime(std::int64_t seconds) {
  return seconds == 0 ? Time{} : Time{std::chrono::seconds(seconds)};
}
inline Time UnixMilliTime(std::int64_t milliseconds) {
  return milliseconds == 0 ? Time{} : Time{std::chrono::milliseconds(milliseconds)};
}
inline std::int64_t Unix(Time time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}
inline std::int64_t UnixMilli(Time time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace velmora
