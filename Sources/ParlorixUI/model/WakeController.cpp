/*
 * Keeps the wake helper in step with the person's setting and the planned sends. refreshStatus
 * maps the daemon's status to state_, which gates push; plan computes the wanted set, and sent
 * records what the helper acknowledged and pushes again if the wanted set has moved on. Turning
 * off clears what is shown first, then has an enabled helper drop its wakes before its units are
 * unregistered. Callbacks share alive_, which the destructor nulls, and test it before touching
 * the controller.
 */
#include "ParlorixUI/model/WakeController.hpp"

#include <condition_variable>
#include <mutex>

#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixWakeKit/WakePlan.hpp"

namespace parlorix {

WakeController::WakeController(Ports ports)
    : ports_(std::move(ports)), alive_(std::make_shared<WakeController*>(this)) {}

WakeController::~WakeController() {
  *alive_ = nullptr;
}

bool WakeController::setting() const {
  return ports_.defaults.boolean(settingKey).value_or(false);
}

// Registers only when the units are missing. Units waiting for approval are left alone here, so
// starting does not ask for authorisation again; approve and setEnabled do.
void WakeController::start() {
  if (started_) return;
  started_ = true;
  if (setting() && ports_.daemon.status() == WakeDaemon::Status::notRegistered) registerDaemon();
  refreshStatus();
}

void WakeController::setEnabled(bool enabled) {
  // The setting is stored before anything else because turnOff's later steps and the registration
  // callback read it back to see what the person wants now.
  ports_.defaults.setBoolean(settingKey, enabled);
  if (!enabled) {
    turnOff();
    return;
  }
  if (ports_.daemon.status() != WakeDaemon::Status::enabled) registerDaemon();
  refreshStatus();
}

void WakeController::approve() {
  if (setting() && ports_.daemon.status() != WakeDaemon::Status::enabled) registerDaemon();
  refreshStatus();
}

void WakeController::registerDaemon() {
  if (registering_) return;
  // Set before the call, so a refresh while the prompt is up reports waiting rather than an old
  // failure.
  registering_ = true;
  ports_.daemon.registerDaemon([alive = alive_](std::optional<std::string> failure) {
    if (!*alive) return;
    WakeController& self = **alive;
    self.registering_ = false;
    if (failure)
      self.registrationError_ = "The system didn’t register the wake helper: " + *failure;
    else
      self.registrationError_.reset();
    // Turned off while the prompt was up: what was just registered goes.
    if (!self.setting() && !failure) self.ports_.daemon.unregisterDaemon([] {});
    self.refreshStatus();
  });
}

void WakeController::refreshStatus() {
  State before = state_;
  if (setting()) {
    State next;
    switch (ports_.daemon.status()) {
      case WakeDaemon::Status::notRegistered:
        next = State::unavailable(
            registering_
                ? "Waiting for your authorisation to register the wake helper."
                : registrationError_.value_or("The system has not registered the wake helper."));
        break;
      case WakeDaemon::Status::enabled:
        next = {State::Kind::on, {}};
        break;
      case WakeDaemon::Status::requiresApproval:
        next = {State::Kind::needsApproval, {}};
        break;
      case WakeDaemon::Status::notFound:
        next = State::unavailable("This copy of Parlorix has no wake helper.");
        break;
      default:
        next = State::unavailable("The system reports a state Parlorix doesn’t know.");
        break;
    }
    setState(next);
    watchForApproval();
    // The comparison covers the text too, so an unavailable state with a new reason still reaches
    // onChange.
    if (next == before) return;
    // Entering the on state forgets the acknowledged set, so the next push goes out even if the
    // set is the same as before.
    if (next.kind == State::Kind::on) acknowledged_.reset();
  } else {
    setState({State::Kind::off, {}});
    if (before.kind == State::Kind::off) return;
  }
  if (onChange) onChange();
}

void WakeController::watchForApproval() {
  if (state_.kind != State::Kind::needsApproval) {
    approvalWatch_.reset();
    return;
  }
  // A refresh while a watch is pending leaves its timer alone, so frequent refreshes cannot keep
  // postponing the poll.
  if (approvalWatch_) return;
  approvalWatch_ = ports_.timers.once(approvalPoll, [alive = alive_] {
    if (!*alive) return;
    (*alive)->approvalWatch_.reset();
    (*alive)->refreshStatus();
  });
}

void WakeController::turnOff() {
  setState({State::Kind::off, {}});
  setWakes({});
  setLastError(std::nullopt);
  approvalWatch_.reset();
  if (onChange) onChange();
  // Without an enabled helper there is nobody to send an empty set to, so only the finishing step
  // is queued.
  if (ports_.daemon.status() != WakeDaemon::Status::enabled) {
    ports_.main([alive = alive_] {
      if (*alive) (*alive)->finishTurnOff();
    });
    return;
  }
  if (sending_) {
    // The push in flight could land after an empty set sent now and leave
    // its wakes behind; the empty set follows its answer instead.
    offAfterPush_ = true;
    return;
  }
  // The answer may come on another thread, so it hops to the main queue before the controller is
  // touched. An error is ignored: the units are to be removed either way.
  ports_.link.send({}, [alive = alive_, main = ports_.main](std::optional<std::string>) {
    main([alive] {
      if (*alive) (*alive)->finishTurnOff();
    });
  });
}

void WakeController::finishTurnOff() {
  // The helper may now hold the empty set. If the old acknowledgement stayed, push would take an
  // unchanged wanted set as delivered and skip it.
  acknowledged_.reset();
  if (setting()) {
    // Turned on again meanwhile: the helper keeps serving, and the wanted
    // set goes out again since the empty one may have replaced it.
    push();
    return;
  }
  // A registration still waiting for its authorisation unregisters itself
  // once it ends, so two prompts never stand at once.
  if (!registering_) ports_.daemon.unregisterDaemon([] {});
}

// The status is refreshed first so that push decides on the current state. The wanted set is
// stored even when nothing can be sent.
void WakeController::plan(const std::vector<double>& dueTimes) {
  if (setting()) refreshStatus();
  wanted_ = WakePlan::wakes(dueTimes, referenceSeconds(ports_.clock()));
  push();
}

void WakeController::push() {
  // At most one push is in flight. A set planned meanwhile waits in wanted_, and sent picks it up.
  if (state_.kind != State::Kind::on || sending_) return;
  if (acknowledged_ && *acknowledged_ == wanted_) return;
  sending_ = true;
  auto copy = wanted_;
  ports_.link.send(copy,
                   [alive = alive_, main = ports_.main, copy](std::optional<std::string> error) {
                     main([alive, copy, error = std::move(error)] {
                       if (*alive) (*alive)->sent(copy, error);
                     });
                   });
}

void WakeController::sent(const std::vector<double>& set, std::optional<std::string> error) {
  sending_ = false;
  // The person turned wakes off during this push, so its result is dropped and the empty set goes
  // out now.
  if (offAfterPush_) {
    offAfterPush_ = false;
    ports_.link.send({}, [alive = alive_, main = ports_.main](std::optional<std::string>) {
      main([alive] {
        if (*alive) (*alive)->finishTurnOff();
      });
    });
    return;
  }
  // A failed push is not repeated here; sending_ is already false, so the next plan can send
  // again.
  if (error) {
    setLastError(std::move(error));
    return;
  }
  setLastError(std::nullopt);
  acknowledged_ = set;
  setWakes(set);
  // If {100} was in flight while wanted_ became {100, 200}, the answer records {100} and this
  // sends {100, 200}.
  if (state_.kind == State::Kind::on && wanted_ != set) push();
}

void WakeController::clearForQuit() {
  if (state_.kind != State::Kind::on) return;
  // Skipped only when the helper has confirmed an empty set; with no acknowledgement at all, the
  // empty set is still sent.
  if (acknowledged_ && acknowledged_->empty()) return;
  struct Signal {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
  };
  // Shared with the callback because the answer may come after the wait has timed out and this
  // function has returned.
  auto signal = std::make_shared<Signal>();
  // This answer does not go through the main queue: the interface thread is blocked below and
  // could not run it.
  ports_.link.send({}, [signal](std::optional<std::string>) {
    std::lock_guard lock(signal->mutex);
    signal->answered = true;
    signal->done.notify_all();
  });
  std::unique_lock lock(signal->mutex);
  // The predicate covers an answer that arrives before the wait starts, as well as spurious
  // wakeups.
  signal->done.wait_for(lock, std::chrono::duration<double>(ports_.quitWait),
                        [&] { return signal->answered; });
}

void WakeController::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  changed();
}

void WakeController::setWakes(std::vector<double> wakes) {
  if (wakes == wakes_) return;
  wakes_ = std::move(wakes);
  changed();
}

void WakeController::setLastError(std::optional<std::string> error) {
  if (error == lastError_) return;
  lastError_ = std::move(error);
  changed();
}

void WakeController::changed() {
  if (onUpdate) onUpdate();
}

}  // namespace parlorix
