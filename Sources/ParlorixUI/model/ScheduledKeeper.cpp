/*
 * A pass runs from plan(), which reads the outbox through a callback, to apply(), which sets the
 * wake plan, both holds and one timer from the due times. The timer and the wake controller's
 * onChange lead back to plan(). Callbacks share a cell that the destructor nulls, so a late one
 * does nothing.
 */
#include "ParlorixUI/model/ScheduledKeeper.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixWakeKit/WakePlan.hpp"

namespace parlorix {

namespace {
constexpr double unixOfReference = 978'307'200;
}

// A Unix time of 978,307,260 s gives 60; times before the reference date come out negative.
double referenceSeconds(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - unixOfReference;
}

Date fromReferenceSeconds(double seconds) {
  return Date{} + std::chrono::duration_cast<Date::duration>(
                      std::chrono::duration<double>(seconds + unixOfReference));
}

ScheduledKeeper::ScheduledKeeper(EnginePort& engine, WakeController& wake, PowerHolds& holds,
                                 Timers& timers, Clock clock)
    : engine_(engine),
      wake_(wake),
      holds_(holds),
      timers_(timers),
      clock_(std::move(clock)),
      alive_(std::make_shared<ScheduledKeeper*>(this)) {
  // Set before start(), so a change reported while starting already brings a pass.
  wake_.onChange = [alive = alive_] {
    if (*alive) (*alive)->plan();
  };
  wake_.start();
}

ScheduledKeeper::~ScheduledKeeper() {
  *alive_ = nullptr;
  wake_.onChange = nullptr;
}

void ScheduledKeeper::plan() {
  engine_.personScheduledRead(
      false, [alive = alive_](std::optional<std::vector<ScheduledItem>> items) {
        if (!*alive) return;
        if (!items) {
          // Taken as an empty outbox, the pass would cancel every wake.
          LogSink::write(LogSink::Level::error, "scheduled",
                         "The outbox could not be read; the keeper skips this pass.");
          return;
        }
        // Sends held by the stop, or no longer waiting, get neither a wake nor a hold.
        std::vector<double> due;
        for (const auto& item : *items)
          if (item.state == Store::ScheduledState::scheduled && !item.heldByStop)
            due.push_back(referenceSeconds(item.sendAt));
        (*alive)->apply(due);
      });
}

void ScheduledKeeper::apply(const std::vector<double>& dueTimes) {
  const double now = referenceSeconds(clock_());
  std::optional<double> candidate;
  // The earliest moment at which a hold may have to begin or end; it becomes the next pass.
  auto soonest = [&](double time) { candidate = candidate ? std::min(*candidate, time) : time; };

  timer_.reset();
  wake_.plan(dueTimes);

  std::optional<double> next;
  // Overdue sends are left out, so they do not keep the activity hold.
  for (double d : dueTimes)
    if (d > now && (!next || d < *next)) next = d;
  if (next && *next - now <= activityWindow) {
    if (!activity_)
      activity_ = holds_.begin(PowerHolds::Kind::activity, std::string(activityReason));
  } else {
    activity_.reset();
    // One second inside the window: a send due in 1000 s brings a pass after 701 s, when 299 s
    // remain and the test above holds.
    if (next) soonest(*next - (activityWindow - 1));
  }

  if (wake_.state().kind == WakeController::State::Kind::on) {
    std::optional<double> latestNear;
    std::optional<double> nextOpening;
    for (double d : dueTimes) {
      // The latest due time in reach decides how long the hold lasts, so overlapping windows
      // become one hold.
      if (std::abs(d - now) <= WakePlan::holdLead) latestNear = std::max(latestNear.value_or(d), d);
      double opens = d - WakePlan::holdLead;
      if (opens > now && (!nextOpening || opens < *nextOpening)) nextOpening = opens;
    }
    if (!latestNear) {
      sleepHold_.reset();
    } else {
      // A refused hold stays null, so the next pass asks again.
      if (!sleepHold_) sleepHold_ = holds_.begin(PowerHolds::Kind::sleep, std::string(sleepReason));
      soonest(*latestNear + WakePlan::holdLead + 1);
    }
    if (nextOpening) soonest(*nextOpening + 1);
  } else {
    sleepHold_.reset();
  }

  // The one-second floor keeps a moment that is nearly here from bringing passes without a pause.
  if (candidate)
    timer_ = timers_.once(std::max(1.0, *candidate - now), [alive = alive_] {
      if (*alive) (*alive)->plan();
    });
}

void ScheduledKeeper::stop() {
  timer_.reset();
  activity_.reset();
  sleepHold_.reset();
  wake_.clearForQuit();
}

}  // namespace parlorix
