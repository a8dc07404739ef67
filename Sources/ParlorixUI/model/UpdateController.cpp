/*
 * Drives the self-updater's checker: launched sweeps old staging items, runs a due check and arms
 * an hourly timer that repeats the check and rearms itself. Checks answer through callbacks that
 * hold a weak reference to alive_, so an answer arriving after the controller is gone does
 * nothing.
 */
#include "ParlorixUI/model/UpdateController.hpp"

namespace parlorix {

// Trailing slashes are trimmed first, so "/opt/Parlorix.app/" still counts. A path of just ".app"
// does not, as something must stand before the ending.
bool Updates::applicable(std::string_view bundlePath,
                         const std::optional<std::string>& identifier) {
  std::string_view path = bundlePath;
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  bool app = path.size() > 4 && path.substr(path.size() - 4) == ".app";
  return app && identifier && *identifier == bundleIdentifier;
}

UpdateController::UpdateController(Ports ports) : ports_(std::move(ports)) {}

UpdateController::~UpdateController() {
  *alive_ = false;
}

void UpdateController::setBlocker(std::function<std::optional<std::string>()> blocker) {
  blocker_ = std::move(blocker);
}

void UpdateController::setOnChange(std::function<void()> onChange) {
  onChange_ = std::move(onChange);
}

std::optional<std::string> UpdateController::offered() const {
  if (!ports_.applicable) return std::nullopt;
  auto available = ports_.checker.availableVersion();
  if (!available) return std::nullopt;
  // Compares two optionals: with no dismissed version they differ, and the offer stands.
  if (ports_.checker.dismissedVersion() == available) return std::nullopt;
  return available;
}

void UpdateController::launched() {
  // A copy that is not installed never touches its folder or checks on its
  // own.
  if (!ports_.applicable) return;
  ports_.checker.sweepStaleStaging({std::string(Updates::stagingPrefix)}, Updates::dueLookInterval,
                                   ports_.clock());
  checkIfDue();
  scheduleLook();
}

void UpdateController::checkIfDue() {
  std::weak_ptr<bool> alive = alive_;
  ports_.checker.checkIfDue(ports_.clock(), [this, alive] {
    if (!alive.expired()) onChange_();
  });
}

// The timer fires once, so each firing must arm the next, or the hourly looks would end.
void UpdateController::scheduleLook() {
  std::weak_ptr<bool> alive = alive_;
  timer_ = ports_.timers.once(Updates::dueLookInterval, [this, alive] {
    if (alive.expired()) return;
    // The timer that is firing is kept until the next firing rather than
    // destroyed inside its own call.
    fired_ = std::move(timer_);
    checkIfDue();
    scheduleLook();
  });
}

void UpdateController::checkNow() {
  std::weak_ptr<bool> alive = alive_;
  ports_.checker.check(ports_.clock(), [this, alive] {
    if (alive.expired()) return;
    onChange_();
    // The version is read after onChange_ has run. A reason from the blocker replaces the
    // checker's own alert with a warning that names the version.
    auto available = ports_.checker.availableVersion();
    if (!available) return ports_.checker.presentAlert();
    // A manual check shows even a dismissed version.
    if (auto reason = blocker_())
      return ports_.alerts.warn("Parlorix " + *available + " is available", *reason);
    ports_.checker.presentAlert();
  });
}

}  // namespace parlorix
