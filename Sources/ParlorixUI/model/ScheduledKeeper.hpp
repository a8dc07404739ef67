// Keeps the machine ready for the scheduled sends waiting in the outbox: at
// every pass it hands their due times to the wake controller, keeps the
// application working in the five minutes before a send and, while the wake
// helper is on, holds off idle sleep from two minutes before to two minutes
// after a due time. A one-shot timer brings the next pass when one of those
// windows opens or closes. Interface thread only.
#pragma once

#include <memory>
#include <string>

#include "ParlorixUI/model/Ports.hpp"
#include "ParlorixUI/model/WakeController.hpp"

namespace parlorix {

// The system's power holds (logind inhibitors here). Destroying the handle
// releases the hold.
class PowerHolds {
 public:
  enum class Kind {
    // The application keeps working at full priority; idle sleep allowed.
    activity,
    // Idle system sleep is held off.
    sleep
  };
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  virtual ~PowerHolds() = default;
  // None when the system refused.
  virtual std::unique_ptr<Hold> begin(Kind kind, const std::string& reason) = 0;
};

class ScheduledKeeper {
 public:
  static constexpr double activityWindow = 300;
  static constexpr std::string_view activityReason = "Sending a scheduled message";
  static constexpr std::string_view sleepReason = "A scheduled message is due";

  ScheduledKeeper(EnginePort& engine, WakeController& wake, PowerHolds& holds, Timers& timers,
                  Clock clock);
  ScheduledKeeper(const ScheduledKeeper&) = delete;
  ScheduledKeeper& operator=(const ScheduledKeeper&) = delete;
  ~ScheduledKeeper();

  // Starts a pass; returns at once.
  void plan();
  void stop();

  bool holdsActivity() const { return activity_ != nullptr; }
  bool holdsSleep() const { return sleepHold_ != nullptr; }

 private:
  void apply(const std::vector<double>& dueTimes);

  EnginePort& engine_;
  WakeController& wake_;
  PowerHolds& holds_;
  Timers& timers_;
  Clock clock_;
  std::shared_ptr<ScheduledKeeper*> alive_;
  std::unique_ptr<PowerHolds::Hold> activity_;
  std::unique_ptr<PowerHolds::Hold> sleepHold_;
  std::unique_ptr<TimerHandle> timer_;
};

// Seconds since 2001-01-01 00:00:00 UTC, the wake kit's time scale.
double referenceSeconds(Date date);
Date fromReferenceSeconds(double seconds);

}  // namespace parlorix
