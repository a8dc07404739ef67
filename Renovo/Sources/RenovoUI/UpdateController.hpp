// Drives the checker from the interface thread: sweeps leftovers and checks
// when due at launch and every hour, checks when the person asks, and runs
// an install, with every network wait and the install itself on Qt's
// thread pool and every change of the checker made back on this thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>

#include "Renovo/UpdateChecker.hpp"

namespace renovo::ui {

// True for the application's own installed or built folder: a name ending
// in ".app" whose Info file names the given identifier.
bool isOwnBundle(const std::filesystem::path& bundle, const std::string& identifier);

class UpdateController : public QObject {
 public:
  explicit UpdateController(UpdateChecker& checker,
                            std::function<TimePoint()> now = std::chrono::system_clock::now,
                            QObject* parent = nullptr);

  // At launch. Does nothing unless `bundle` is the application's own folder.
  void launched(const std::filesystem::path& bundle);
  // The person asked: checks now and calls `done` here when it has ended.
  void checkNow(std::function<void()> done);
  void checkIfDue();
  // Installs the available update; `finished` is called here with the
  // outcome (never after a successful hand-off, since the application
  // quits).
  void install(std::function<void(const std::optional<Failure>&)> finished);
  bool isChecking() const { return checking_; }

  // Told here after each change the controller made to the checker.
  std::function<void()> changed;

 private:
  void runCheck(std::function<void()> done);
  void notify() {
    if (changed) changed();
  }

  UpdateChecker& checker_;
  std::function<TimePoint()> now_;
  QTimer hourly_;
  bool checking_ = false;
};

}  // namespace renovo::ui
