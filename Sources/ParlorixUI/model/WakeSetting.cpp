/*
 * Adapts the wake controller to the settings page: calls pass straight through, and state and wake
 * times are converted on each read, so nothing is cached here. The controller must outlive this
 * object, whose destructor still writes to it.
 */
#include "ParlorixUI/model/WakeSetting.hpp"

#include "ParlorixUI/model/ScheduledKeeper.hpp"

namespace parlorix {

WakeSetting::WakeSetting(WakeController& wake) : wake_(wake) {}

WakeSetting::~WakeSetting() {
  // Drops the page's callback, so later changes in the controller do not call into a closed page.
  wake_.onUpdate = nullptr;
}

WakeState WakeSetting::state() const {
  const auto& state = wake_.state();
  using From = WakeController::State::Kind;
  switch (state.kind) {
    case From::unavailable:
      return {WakeState::Kind::unavailable, state.text};
    case From::off:
      return {WakeState::Kind::off, {}};
    case From::needsApproval:
      return {WakeState::Kind::needsApproval, {}};
    case From::on:
      return {WakeState::Kind::on, {}};
  }
  return {};
}

std::vector<Date> WakeSetting::wakes() const {
  std::vector<Date> dates;
  for (double seconds : wake_.wakes())
    dates.push_back(fromReferenceSeconds(seconds));
  return dates;
}

void WakeSetting::refreshStatus() {
  wake_.refreshStatus();
}

void WakeSetting::setEnabled(bool enabled) {
  wake_.setEnabled(enabled);
}

void WakeSetting::openLoginItems() {
  wake_.approve();
}

void WakeSetting::setOnChange(std::function<void()> onChange) {
  // The controller has one onUpdate slot, so a new callback replaces the earlier one.
  wake_.onUpdate = std::move(onChange);
}

}  // namespace parlorix
