// Turns the due times of scheduled sends into power-on wake times.
#pragma once

#include <vector>

namespace parlorix::WakePlan {

// Seconds. A wake comes this long before the due time it serves.
inline constexpr double lead = 60;
// A due time closer than this to now gets no wake.
inline constexpr double minimumNotice = 70;
// How long before and after a due time the application keeps the machine awake.
inline constexpr double holdLead = 120;
// A due time at most this long after the previous served one shares its wake.
inline constexpr double coalesce = 120;

// The wake times for the due times (any order, duplicates allowed):
// ascending, whole seconds, at most WakeHelper::maximumWakes.
std::vector<double> wakes(std::vector<double> dueTimes, double now);

}  // namespace parlorix::WakePlan
