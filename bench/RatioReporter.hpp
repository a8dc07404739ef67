// The console reporter that also keeps each benchmark's mean real time per
// iteration, by its name and arguments ("storeIngest",
// "HubletReadIndexKeys/0/100000"), for the ratios printed after the runs;
// and what every driver prints beside a ratio that beats its floor. Runs on
// the driver's main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Beside a ratio of the measured side's cost (time, or the floor's rate
// over the measured rate) to its floor's: a floor is the least work that
// gives the same result, so a side that does better than it says that the
// floor is at fault, not that the side is fast.
inline const char* floorVerdict(double costRatio) {
  return costRatio > 0 && costRatio < 1 ? "FLOOR TOO WEAK" : "";
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The first run's time over the second's, or 0 when either did not run.
  double ratio(const std::string& a, const std::string& b) const {
    const auto x = seconds.find(a);
    const auto y = seconds.find(b);
    return x == seconds.end() || y == seconds.end() ? 0.0 : x->second / y->second;
  }

  std::map<std::string, double> seconds;
};
