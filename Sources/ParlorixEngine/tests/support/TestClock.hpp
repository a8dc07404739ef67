// A clock that only moves when a test moves it. Copies share one time, so the
// function given to the engine follows the test's changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix::testing {

class TestClock {
 public:
  // 2026-01-01 00:00:00 UTC unless given.
  explicit TestClock(Date start = Date(std::chrono::seconds(1767225600)))
      : state_(std::make_shared<State>(start)) {}

  Date now() const {
    std::lock_guard lock(state_->mutex);
    return state_->time;
  }
  void set(Date time) {
    std::lock_guard lock(state_->mutex);
    state_->time = time;
  }
  void advance(double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->time +=
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
  }
  // For Engine::now and Store::Clock.
  std::function<Date()> function() const {
    return [state = state_] {
      std::lock_guard lock(state->mutex);
      return state->time;
    };
  }

 private:
  struct State {
    explicit State(Date time) : time(time) {}
    std::mutex mutex;
    Date time;
  };
  std::shared_ptr<State> state_;
};

}  // namespace parlorix::testing
