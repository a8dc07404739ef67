// The application's one owner of the wake helper: registers and unregisters
// its systemd units, follows their status as a small state the Advanced pane
// shows, turns the due times of scheduled sends into wake times and pushes
// them to the helper without sending the same set twice. Interface thread
// only; the helper's answers come back through the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// The helper's units as the system's service manager sees them.
class WakeDaemon {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound, unknown };
  virtual ~WakeDaemon() = default;
  virtual Status status() = 0;
  // Installs and enables the units through the system's authorisation, which
  // also lifts an administrator's block; `done` gets the failure's reason,
  // or none, on the interface thread.
  virtual void registerDaemon(std::function<void(std::optional<std::string>)> done) = 0;
  // Disables and removes the units; `done` runs on the interface thread.
  virtual void unregisterDaemon(std::function<void()> done) = 0;
};

// One exchange with the helper: `completion` gets none on success, else the
// text of why not; it is called exactly once, on any thread.
class WakeLink {
 public:
  virtual ~WakeLink() = default;
  virtual void send(std::vector<double> wakes,
                    std::function<void(std::optional<std::string>)> completion) = 0;
};

class WakeController {
 public:
  // Cases in the order the Advanced pane knows them.
  struct State {
    enum class Kind { unavailable, off, needsApproval, on };
    Kind kind = Kind::off;
    std::string text;  // why, for unavailable
    friend bool operator==(const State&, const State&) = default;
    static State unavailable(std::string why) { return {Kind::unavailable, std::move(why)}; }
  };
  static constexpr std::string_view settingKey = "ParlorixWakeForScheduledSends";
  static constexpr double approvalPoll = 3;

  struct Ports {
    WakeDaemon& daemon;
    WakeLink& link;
    Defaults& defaults;
    Timers& timers;
    MainQueue main;
    Clock clock;
    // How long quitting waits for the helper to drop its wakes.
    double quitWait = 3;
  };
  explicit WakeController(Ports ports);
  WakeController(const WakeController&) = delete;
  WakeController& operator=(const WakeController&) = delete;
  ~WakeController();

  void start();
  void setEnabled(bool enabled);
  void refreshStatus();
  // Due times in seconds since 2001-01-01 UTC, any order, past ones allowed.
  void plan(const std::vector<double>& dueTimes);
  // Blocks for at most `quitWait` while the helper drops our wakes.
  void clearForQuit();
  // The application became active: the person may have approved the helper.
  void activated() { refreshStatus(); }
  // The person asks to allow the helper an administrator blocked: the same
  // registration, whose authorisation unblocks it.
  void approve();

  const State& state() const { return state_; }
  const std::vector<double>& wakes() const { return wakes_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  // Called after every change of state; set by the scheduled keeper.
  std::function<void()> onChange;
  // Called after `state`, `wakes` or `lastError` changed, for the views.
  std::function<void()> onUpdate;

 private:
  bool setting() const;
  void registerDaemon();
  void turnOff();
  void finishTurnOff();
  void push();
  void sent(const std::vector<double>& set, std::optional<std::string> error);
  void watchForApproval();
  void setState(State state);
  void setWakes(std::vector<double> wakes);
  void setLastError(std::optional<std::string> error);
  void changed();

  Ports ports_;
  std::shared_ptr<WakeController*> alive_;
  State state_;
  std::vector<double> wakes_;
  std::optional<std::string> lastError_;
  std::vector<double> wanted_;
  std::optional<std::vector<double>> acknowledged_;
  bool sending_ = false;
  bool started_ = false;
  std::optional<std::string> registrationError_;
  std::unique_ptr<TimerHandle> approvalWatch_;
  // A turn-off waits for the push in flight, so its empty set is the last
  // word the helper hears.
  bool offAfterPush_ = false;
  // A registration waits for the person's authorisation; at most one runs,
  // and a turn-off meanwhile unregisters once it has ended.
  bool registering_ = false;
};

}  // namespace parlorix
