// A helper runner whose runs wait until the test answers them, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Integrations.hpp"

namespace parlorix::testing {

struct ScriptedRunner : HelperRunner {
  // Each run's arguments joined with spaces.
  std::vector<std::string> calls;
  std::vector<std::function<void(int, std::string)>> pending;
  std::vector<std::string>* log = nullptr;
  void run(const std::string&, const std::vector<std::string>& arguments,
           std::function<void(int, std::string)> done) override {
    std::string line;
    for (auto& a : arguments)
      line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    if (log) log->push_back(line);
    pending.push_back(std::move(done));
  }
  // Answers the oldest waiting run.
  void answer(int status, std::string output) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(status, std::move(output));
  }
};

}  // namespace parlorix::testing
