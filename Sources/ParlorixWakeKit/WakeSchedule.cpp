/*
 * Brings the system's list of wakes into line with a wanted set by changing only the differences.
 * The wanted times are rounded down to whole seconds and checked against the limits before
 * anything is touched; then own wakes no longer wanted are cancelled and missing ones scheduled.
 * Events of other owners or types are filtered out by current and never enter the comparison.
 */
#include "ParlorixWakeKit/WakeSchedule.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "ParlorixWakeKit/WakeHelper.hpp"

namespace parlorix::WakeSchedule {

namespace {

std::string textOf(Refusal::Kind kind, std::size_t asked) {
  switch (kind) {
    case Refusal::Kind::tooMany:
      return std::to_string(asked) + " wakes asked for; at most " +
             std::to_string(WakeHelper::maximumWakes) + " are kept.";
    case Refusal::Kind::notInTheFuture:
      return "A wake time is not in the future.";
    case Refusal::Kind::tooFarAhead:
      return "A wake time is more than a year ahead.";
    case Refusal::Kind::systemRefused:
      break;
  }
  return "The system refused to schedule or cancel a wake.";
}

}  // namespace

Refusal::Refusal(Kind kind, std::size_t asked)
    : kind_(kind), asked_(asked), text_(textOf(kind, asked)) {}

double wholeSecond(double time) {
  return std::floor(time);
}

std::vector<double> current(PowerEvents& events) {
  std::vector<double> own;
  for (const PowerEvent& event : events.scheduled()) {
    if (event.owner == WakeHelper::eventOwner && event.type == wakeType) own.push_back(event.time);
  }
  std::sort(own.begin(), own.end());
  return own;
}

std::vector<double> replace(const std::vector<double>& wanted, double now, PowerEvents& events) {
  std::set<double> wantedSet;
  for (double time : wanted)
    wantedSet.insert(wholeSecond(time));

  // Counted after rounding, so times within one second take one place: 100.2 and 100.9 are both
  // 100.
  if (wantedSet.size() > static_cast<std::size_t>(WakeHelper::maximumWakes)) {
    throw Refusal::tooMany(wantedSet.size());
  }
  // Every time is looked at by one check before the next check starts, so the
  // refusal never depends on the order of the times.
  for (double time : wantedSet) {
    // Compares the rounded time: with now at 100.5, a wanted 100.9 has become 100 and is refused.
    if (!(time > now)) throw Refusal::notInTheFuture();
  }
  for (double time : wantedSet) {
    if (time - now > WakeHelper::horizon) throw Refusal::tooFarAhead();
  }

  const std::string owner(WakeHelper::eventOwner);
  const std::vector<double> own = current(events);
  bool failed = false;
  for (double time : own) {
    if (wantedSet.contains(wholeSecond(time))) continue;
    // The system matches a cancellation on the exact time it reported.
    if (!events.cancelWake(time, owner)) failed = true;
  }
  // Taken from the list read before the cancellations. A cancelled second is by definition not
  // wanted, so its presence here can't keep a wanted wake from being scheduled.
  std::set<double> ownSeconds;
  for (double time : own)
    ownSeconds.insert(wholeSecond(time));
  for (double time : wantedSet) {
    if (ownSeconds.contains(time)) continue;
    if (!events.scheduleWake(time, owner)) failed = true;
  }
  // A failure stops none of the remaining changes, and those that succeeded stay in place when
  // this throws.
  if (failed) throw Refusal::systemRefused();
  return {wantedSet.begin(), wantedSet.end()};
}

}  // namespace parlorix::WakeSchedule
