// Drives the checker from the interface thread: sweeps leftovers and checks
// when due at launch and every hour, checks when the person asks, and runs
// an install. Every network wait and the install itself run on the work
// executor it is given; every outcome comes back to the interface thread
// through the interface's queue, and every change of the checker is made
// there.
#pragma once

#include <QObject>
#include <QTimer>

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Renovo/UpdateChecker.hpp"

namespace renovo::ui {

// True for the application's own installed or built folder: a name ending
// in ".app" whose Info file names the given identifier.
bool isOwnBundle(const std::filesystem::path& bundle, const std::string& identifier);

class UpdateController : public QObject {
 public:
  // Runs a closure later on the interface thread, from any thread; drops it
  // once the interface has ended.
  using ToInterface = std::function<void(std::function<void()>)>;

  // `work` runs the blocking work (one check or one install at a time) and
  // must outlive this controller: its owner joins it after the controller
  // is gone, once the install was told to stop.
  UpdateController(UpdateChecker& checker, boost::asio::any_io_executor work,
                   ToInterface toInterface,
                   std::function<TimePoint()> now = std::chrono::system_clock::now,
                   QObject* parent = nullptr);
  // Work still running hands nothing back any more, and an install waiting
  // for an answer of the interface thread gets a refusal.
  ~UpdateController() override;

  // At launch. Does nothing unless `bundle` is the application's own folder.
  void launched(const std::filesystem::path& bundle);
  // The person asked: checks now and calls `done` here when it has ended.
  // `kind` automatic: an owner that decided itself that a check was due.
  void checkNow(std::function<void()> done,
                UpdateChecker::Check kind = UpdateChecker::Check::requested);
  void checkIfDue();
  // Installs the available update; `finished` is called here with the
  // outcome (never after a successful hand-off, since the application
  // quits).
  void install(std::function<void(const std::optional<Failure>&)> finished);
  bool isChecking() const { return checking_; }

  // Told here after each change the controller made to the checker.
  std::function<void()> changed;

 private:
  struct Link;
  void runCheck(std::function<void()> done, UpdateChecker::Check kind);
  void notify() {
    if (changed) changed();
  }

  UpdateChecker& checker_;
  boost::asio::any_io_executor work_;
  std::function<TimePoint()> now_;
  std::shared_ptr<Link> link_;
  QTimer hourly_;
  bool checking_ = false;
};

}  // namespace renovo::ui
