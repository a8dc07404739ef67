// When the client last issued its own privacy token to each contact, kept
// so that a token is issued again only once a new seven-day bucket began.
//
// Threading: the client's strand. It owns the times by contact (device
// dropped) and prunes those before the cut-off at most once a bucket.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "velmora/client/Timing.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace velmora {

inline constexpr std::int64_t TokenBucketSeconds = 604'800;
inline constexpr std::int64_t TokenBuckets = 3;

// The start of the seven-day bucket three buckets before now's: privacy
// tokens received before it have expired.
inline Time privacyTokenCutoff(Time now) {
  const std::int64_t bucket = Unix(now) / TokenBucketSeconds;
  return UnixTime((bucket - TokenBuckets) * TokenBucketSeconds);
}

class PrivacyTokenTimes {
 public:
  explicit PrivacyTokenTimes(std::shared_ptr<Timing> timing) : timing_(std::move(timing)) {}

  // The zero time when none is known.
  Time get(const types::JID& jid) const {
    auto it = times_.find(jid.ToNonAD());
    return it == times_.end() ? Time{} : it->second;
  }
  // Adopts a stored time unless one is known already; false when none is
  // known and the time is zero or expired.
  bool validateAndSet(const types::JID& jid, Time t) {
    const types::JID key = jid.ToNonAD();
    if (times_.count(key)) return true;
    if (IsZero(t) || t < privacyTokenCutoff(timing_->wallNow())) return false;
    times_[key] = t;
    prune();
    return true;
  }
  void set(const types::JID& jid, Time t) {
    times_[jid.ToNonAD()] = t;
    prune();
  }

 private:
  void prune() {
    const Time now = timing_->wallNow();
    if (!IsZero(lastPrune_) && now - lastPrune_ < std::chrono::seconds(TokenBucketSeconds)) return;
    lastPrune_ = now;
    const Time cutoff = privacyTokenCutoff(timing_->wallNow());
    std::erase_if(times_, [&](const auto& entry) { return entry.second < cutoff; });
  }

  std::shared_ptr<Timing> timing_;
  std::map<types::JID, Time> times_;
  Time lastPrune_;
};

}  // namespace velmora
