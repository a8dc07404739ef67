// Every core busy beside a test, for as long as it lives: what CI's machine
// is like while other suites run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace parlorix::testing {

class CPULoad {
 public:
  CPULoad() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed))
          spin = spin + 1;
      });
  }
  ~CPULoad() {
    stop_ = true;
    for (auto& thread : threads_)
      thread.join();
  }
  CPULoad(const CPULoad&) = delete;
  CPULoad& operator=(const CPULoad&) = delete;

 private:
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parlorix::testing
