// The list of scheduled power events that the wake helper changes, behind an
// interface so the replacement rule runs against any list.
#pragma once

#include <string>
#include <vector>

namespace parlorix {

struct PowerEvent {
  double time = 0;
  // Empty when the system records none.
  std::string owner;
  std::string type;

  friend bool operator==(const PowerEvent&, const PowerEvent&) = default;
};

class PowerEvents {
 public:
  virtual ~PowerEvents() = default;
  // Every scheduled event, of every owner and type.
  virtual std::vector<PowerEvent> scheduled() = 0;
  // True when a power-on wake now stands at that time for that owner.
  virtual bool scheduleWake(double at, const std::string& owner) = 0;
  // True when the owner's power-on wake at exactly that time was cancelled.
  virtual bool cancelWake(double at, const std::string& owner) = 0;
};

}  // namespace parlorix
