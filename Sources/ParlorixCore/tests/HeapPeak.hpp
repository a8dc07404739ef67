// The most heap memory held at once while a piece of code runs on this
// thread, for tests that bound what hostile input may make a reader hold.
#pragma once

#include <cstddef>

namespace parlorix::testing {

class HeapPeak {
 public:
  // Counts this thread's allocations from now until destruction.
  HeapPeak();
  ~HeapPeak();
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;

  // Bytes held at the worst moment, beyond what was held at the start.
  std::size_t bytes() const;
};

}  // namespace parlorix::testing
