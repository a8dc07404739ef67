// A clock and timers that move only when the test says so: advancing fires
// every timer that has come due, in the order of their due times.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "Fakes.hpp"

namespace parlorix::testing {

struct ManualTime : Timers {
  double now = 0;
  struct Pending {
    double due;
    std::function<void()> fire;
    bool live = true;
  };
  std::multimap<double, std::shared_ptr<Pending>> pending;
  struct Handle : TimerHandle {
    std::shared_ptr<Pending> held;
    ~Handle() override { held->live = false; }
  };

  std::unique_ptr<TimerHandle> once(double seconds, std::function<void()> fire) override {
    auto made = std::make_shared<Pending>(Pending{now + seconds, std::move(fire)});
    pending.emplace(made->due, made);
    auto handle = std::make_unique<Handle>();
    handle->held = made;
    return handle;
  }
  Clock clock() {
    return [this] { return at(now); };
  }
  void advance(double to) {
    while (!pending.empty() && pending.begin()->first <= to) {
      auto next = pending.begin()->second;
      pending.erase(pending.begin());
      now = next->due;
      if (next->live) {
        next->live = false;
        next->fire();
      }
    }
    now = to;
  }
};

}  // namespace parlorix::testing
