/*
 * Keeps power events in a plain vector that tests fill and read directly, and counts schedule and
 * cancel calls, matched or not, so zero changes means no write was tried.
 */
#pragma once

#include <algorithm>

#include "ParlorixWakeKit/PowerEvents.hpp"

namespace parlorix {

class FakePowerEvents : public PowerEvents {
 public:
  std::vector<PowerEvent> events;
  int changes = 0;

  std::vector<PowerEvent> scheduled() override { return events; }
  bool scheduleWake(double at, const std::string& owner) override {
    ++changes;
    events.push_back({at, owner, "wake"});
    return true;
  }
  bool cancelWake(double at, const std::string& owner) override {
    ++changes;
    return std::erase(events, PowerEvent{at, owner, "wake"}) > 0;
  }
};

}  // namespace parlorix
