/*
 * Walks the sorted due times once, giving each close group a single wake ahead of its first
 * member.
 */
#include "ParlorixWakeKit/WakePlan.hpp"

#include <algorithm>
#include <optional>

#include "ParlorixWakeKit/WakeHelper.hpp"
#include "ParlorixWakeKit/WakeSchedule.hpp"

namespace parlorix::WakePlan {

std::vector<double> wakes(std::vector<double> dueTimes, double now) {
  std::sort(dueTimes.begin(), dueTimes.end());
  std::vector<double> result;
  // The latest due time already served by a planned wake.
  std::optional<double> anchor;
  for (double due : dueTimes) {
    if (due - now < minimumNotice) continue;
    if (anchor && due - *anchor <= coalesce) {
      // Moving the anchor lets groups chain: with now at 0, due times 1000, 1100 and 1200 share
      // the wake at 940.
      anchor = due;
      continue;
    }
    if (result.size() >= static_cast<std::size_t>(WakeHelper::maximumWakes)) break;
    result.push_back(WakeSchedule::wholeSecond(due - lead));
    anchor = due;
  }
  return result;
}

}  // namespace parlorix::WakePlan
