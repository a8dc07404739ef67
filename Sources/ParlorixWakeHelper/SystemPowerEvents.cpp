/*
 * Filters the listing by uid here, while scheduling and cancelling pass the uid down and return
 * the wake layer's answer unchanged.
 */
#include "ParlorixWakeHelper/SystemPowerEvents.hpp"

namespace parlorix {

std::vector<PowerEvent> SystemPowerEvents::scheduled() {
  std::vector<PowerEvent> events;
  for (const platform::ScheduledWake& wake : wakes_->list()) {
    // The event built below leaves the uid out, so callers could not filter by user later.
    if (wake.uid != uid_) continue;
    events.push_back({wake.time, wake.owner, wake.type});
  }
  return events;
}

bool SystemPowerEvents::scheduleWake(double at, const std::string& owner) {
  return wakes_->schedule(at, owner, uid_);
}

bool SystemPowerEvents::cancelWake(double at, const std::string& owner) {
  return wakes_->cancel(at, owner, uid_);
}

}  // namespace parlorix
