// Scheduled power-on wakes of the computer, each recorded under an owner and
// the user whose request made it, so that one user's requests never touch
// another user's wakes.
// Times are seconds (double) counted from 2001-01-01 00:00:00 UTC and keep
// their fraction, since a cancellation names a wake by its exact time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parlorix::platform {

struct ScheduledWake {
  double time = 0;
  std::string owner;
  std::string type;
  std::uint32_t uid = 0;

  friend bool operator==(const ScheduledWake&, const ScheduledWake&) = default;
};

class PowerWakes {
 public:
  virtual ~PowerWakes() = default;
  // The future wakes of every owner, in the order they were scheduled; empty
  // when the list cannot be read.
  virtual std::vector<ScheduledWake> list() = 0;
  // Records a wake of type "wake" for the owner and user and programs the
  // alarm. False when nothing was changed.
  virtual bool schedule(double time, const std::string& owner, std::uint32_t uid) = 0;
  // Removes the owner's and user's wake of type "wake" at exactly that time;
  // another owner's or user's wakes are never touched. False when there was
  // none or nothing could be changed.
  virtual bool cancel(double time, const std::string& owner, std::uint32_t uid) = 0;
};

}  // namespace parlorix::platform
