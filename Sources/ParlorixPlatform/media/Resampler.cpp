#include "ParlorixPlatform/media/Resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlorix::platform {

namespace {

// Zero crossings of the sinc kernel on each side: enough to keep the
// recogniser's band clean without costing much.
constexpr double zeroCrossings = 8;

}  // namespace

Resampler::Resampler(int fromRate, int toRate)
    : same_(fromRate == toRate),
      from_(fromRate),
      to_(toRate),
      // Below the lower Nyquist frequency, with a little room for the
      // filter's transition band.
      cutoff_(0.5 * std::min(1.0, static_cast<double>(toRate) / fromRate) * 0.92),
      halfWidth_(static_cast<int>(std::ceil(zeroCrossings / (2 * cutoff_)))) {}

float Resampler::sampleAt(double position) const {
  auto centre = static_cast<std::int64_t>(std::floor(position));
  double sum = 0;
  for (std::int64_t k = centre - halfWidth_ + 1; k <= centre + halfWidth_; ++k) {
    if (k < base_ || k >= received_) continue;  // silence outside the signal
    double d = position - static_cast<double>(k);
    double x = 2 * cutoff_ * d;
    double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / halfWidth_);  // Hann
    sum += pending_[static_cast<std::size_t>(k - base_)] * 2 * cutoff_ * sinc * window;
  }
  return static_cast<float>(sum);
}

void Resampler::produce(std::vector<float>& out, bool flushing) {
  // Output sample n lies at input position n * from / to, computed afresh
  // each time so that no rounding error builds up over a long recording.
  auto position = [this](std::int64_t n) { return static_cast<double>(n * from_) / to_; };
  for (;;) {
    if (flushing) {
      if (produced_ * from_ >= received_ * to_) break;
    } else if (static_cast<std::int64_t>(std::floor(position(produced_))) + halfWidth_ >=
               received_) {
      break;
    }
    out.push_back(sampleAt(position(produced_)));
    ++produced_;
  }
  // Keep only the input the next output samples still reach.
  auto keepFrom = std::max<std::int64_t>(
      base_, static_cast<std::int64_t>(std::floor(position(produced_))) - halfWidth_ + 1);
  keepFrom = std::min(keepFrom, received_);
  pending_.erase(pending_.begin(), pending_.begin() + (keepFrom - base_));
  base_ = keepFrom;
}

std::vector<float> Resampler::push(std::span<const float> input) {
  if (same_) return {input.begin(), input.end()};
  pending_.insert(pending_.end(), input.begin(), input.end());
  received_ += static_cast<std::int64_t>(input.size());
  std::vector<float> out;
  produce(out, false);
  return out;
}

std::vector<float> Resampler::finish() {
  std::vector<float> out;
  if (!same_) produce(out, true);
  return out;
}

}  // namespace parlorix::platform
