// The helper's power-event list over the computer's power-wake layer, as one
// user sees it: only that user's wakes are listed, scheduled or cancelled.
#pragma once

#include <cstdint>
#include <memory>

#include "ParlorixPlatform/power/PowerWakes.hpp"
#include "ParlorixWakeKit/PowerEvents.hpp"

namespace parlorix {

class SystemPowerEvents : public PowerEvents {
 public:
  SystemPowerEvents(std::shared_ptr<platform::PowerWakes> wakes, std::uint32_t uid)
      : wakes_(std::move(wakes)), uid_(uid) {}

  std::vector<PowerEvent> scheduled() override;
  bool scheduleWake(double at, const std::string& owner) override;
  bool cancelWake(double at, const std::string& owner) override;

 private:
  std::shared_ptr<platform::PowerWakes> wakes_;
  std::uint32_t uid_;
};

}  // namespace parlorix
