// Sample-rate conversion of mono audio, fed in pieces, for the speech
// recogniser, which takes 16 kHz only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlorix::platform {

class Resampler {
 public:
  Resampler(int fromRate, int toRate);

  // Takes the next input samples and returns the output samples that they
  // complete; the rest waits for more input or `finish`.
  std::vector<float> push(std::span<const float> input);
  // The output still owed for the input given so far.
  std::vector<float> finish();

 private:
  void produce(std::vector<float>& out, bool flushing);
  float sampleAt(double position) const;

  bool same_;
  std::int64_t from_, to_;
  double cutoff_;  // of the low-pass filter, in cycles per input sample
  int halfWidth_;  // of the filter kernel, in input samples
  std::vector<float> pending_;
  std::int64_t base_ = 0;  // absolute input index of pending_[0]
  std::int64_t received_ = 0;
  std::int64_t produced_ = 0;  // output samples so far
};

}  // namespace parlorix::platform
