#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t TokenBucketSeconds = 604'800;
constexpr std::int64_t TokenBuckets = 3;

}  // namespace

Time Client::currentTCTokenCutoffTimestamp() const {
  const std::int64_t bucket = Unix(timing_->wallNow()) / TokenBucketSeconds;
  return UnixTime((bucket - TokenBuckets) * TokenBucketSeconds);
}

void Client::deleteExpiredPrivacyTokens() {
  if (tcTokenDBPruning_) return;
  const Time now = timing_->wallNow();
  if (!IsZero(lastTCTokenDBPrune_) && now - lastTCTokenDBPrune_ < std::chrono::hours(24)) return;
  lastTCTokenDBPrune_ = now;
  tcTokenDBPruning_ = true;
  auto self = shared_from_this();
  spawn(
      [self]() -> asio::awaitable<void> {
        try {
          const auto removed = self->Store->PrivacyTokens->DeleteExpiredPrivacyTokens(
              self->BackgroundEventCtx, self->currentTCTokenCutoffTimestamp());
          if (removed > 0) self->Log->Debugf("Removed %d expired tctokens from DB", removed);
        } catch (...) {
          self->Log->Warnf("Failed to remove expired tctokens from DB: %v",
                           std::current_exception());
        }
        self->tcTokenDBPruning_ = false;
        co_return;
      },
      "privacy token prune");
}

}  // namespace velmora
