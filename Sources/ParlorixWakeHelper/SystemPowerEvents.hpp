// The helper's power-event list over the computer's power-wake layer.
#pragma once

#include <memory>

#include "ParlorixPlatform/power/PowerWakes.hpp"
#include "ParlorixWakeKit/PowerEvents.hpp"

namespace parlorix {

class SystemPowerEvents : public PowerEvents {
 public:
  explicit SystemPowerEvents(std::shared_ptr<platform::PowerWakes> wakes)
      : wakes_(std::move(wakes)) {}

  std::vector<PowerEvent> scheduled() override;
  bool scheduleWake(double at, const std::string& owner) override;
  bool cancelWake(double at, const std::string& owner) override;

 private:
  std::shared_ptr<platform::PowerWakes> wakes_;
};

}  // namespace parlorix
