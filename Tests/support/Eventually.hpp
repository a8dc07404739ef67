// Waiting in a test for what another thread or process makes true: looked at
// often, given up only after a deadline generous enough for a machine whose
// every core is busy. Runs on the calling thread.
#pragma once

#include <chrono>
#include <thread>

namespace parlorix::testing {

template <class Done>
bool eventually(Done done, std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace parlorix::testing
