/*
 * Runs WakePlan::wakes over a table of due times and compares the whole list it returns. The
 * expected values put a wake 60 s before the due time it is for, give none to due times less than
 * 70 s ahead, and let close due times share one.
 */
#include "ParlorixWakeKit/WakePlan.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace parlorix {
namespace {

// A time with a fraction, so rounding down to whole seconds shows.
constexpr double now = 800'000'000.4;

std::vector<double> every(double first, double step, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i)
    times.push_back(now + first + step * i);
  return times;
}

TEST(WakePlanTests, PlansWakesForDueTimes) {
  struct Case {
    const char* name;
    std::vector<double> due;
    std::vector<double> wakes;
  };
  // In the first case 30 is too near, 100 gives the wake at 40, 180 shares it and 400 gives 340.
  // In the second the last due time is 600 s after the first yet still shares its wake, as each is
  // only 100 s after the one before.
  const std::vector<Case> cases = {
      {"skips, serves, coalesces and starts anew",
       {now + 400, now + 30, now + 180, now + 100},
       {std::floor(now + 40), std::floor(now + 340)}},
      {"a long run at 100 s steps shares the first wake",
       every(100, 100, 7),
       {std::floor(now + 40)}},
      {"at most eight wakes, for the first eight",
       every(100, 200, 11),
       {std::floor(now + 40), std::floor(now + 240), std::floor(now + 440), std::floor(now + 640),
        std::floor(now + 840), std::floor(now + 1040), std::floor(now + 1240),
        std::floor(now + 1440)}},
      {"nothing due", {}, {}},
      {"only due times under the notice", {now + 69.9, now, now - 500}, {}},
      {"exactly the notice gets a wake", {now + 70}, {std::floor(now + 10)}},
      {"duplicates give one wake", {now + 500, now + 500, now + 500}, {std::floor(now + 440)}},
      {"121 s after the anchor is a new wake",
       {now + 100, now + 221},
       {std::floor(now + 40), std::floor(now + 161)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WakePlan::wakes(c.due, now), c.wakes) << c.name;
  }
}

}  // namespace
}  // namespace parlorix
