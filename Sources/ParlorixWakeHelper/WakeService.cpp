/*
 * Admits peers, runs their two requests against the event list of the peer's own user, and tells
 * when nothing has happened for long enough to exit. An admission raises the connection count,
 * which connectionEnded() lowers again; admissions, endings and requests renew the last activity
 * that idle() measures. One lock guards this bookkeeping and another puts the requests in order;
 * no method here holds both at once.
 */
#include "ParlorixWakeHelper/WakeService.hpp"

#include "ParlorixWakeKit/WakeSchedule.hpp"

namespace parlorix {

namespace {
// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr double referenceOffset = 978'307'200;
}  // namespace

WakeService::WakeService(std::optional<std::string> requirement, EventsOf events, Clock clock,
                         Verifier verifier)
    : requirement_(std::move(requirement)),
      events_(std::move(events)),
      clock_(std::move(clock)),
      verifier_(std::move(verifier)),
      lastActivity_(clock_()) {}

double WakeService::now() const {
  using namespace std::chrono;
  // At 2026-01-01 00:00 UTC the Unix count 1,767,225,600 becomes 788,918,400.
  return duration<double>(clock_().time_since_epoch()).count() - referenceOffset;
}

void WakeService::touch() {
  std::lock_guard guard(lock_);
  lastActivity_ = clock_();
}

bool WakeService::admit(const PeerCredentials& peer) {
  if (!requirement_) return false;
  {
    // Counted before the check, so idle() stays false while a slow verifier runs, which it does
    // without the lock.
    std::lock_guard guard(lock_);
    ++connections_;
    lastActivity_ = clock_();
  }
  if (verifier_(peer, *requirement_)) return true;
  connectionEnded();
  return false;
}

void WakeService::connectionEnded() {
  std::lock_guard guard(lock_);
  --connections_;
  lastActivity_ = clock_();
}

std::optional<std::string> WakeService::setWakes(const PeerCredentials& peer,
                                                 const std::vector<double>& wakes) {
  touch();
  std::lock_guard serial(replacing_);
  try {
    WakeSchedule::replace(wakes, now(), *events_(peer.uid));
    return std::nullopt;
  } catch (const WakeSchedule::Refusal& refusal) {
    return refusal.description();
  }
}

std::vector<double> WakeService::currentWakes(const PeerCredentials& peer) {
  touch();
  std::lock_guard serial(replacing_);
  return WakeSchedule::current(*events_(peer.uid));
}

bool WakeService::idle() {
  std::chrono::system_clock::time_point last;
  {
    std::lock_guard guard(lock_);
    if (connections_ > 0) return false;
    last = lastActivity_;
  }
  // Exactly 20 seconds already counts as idle.
  return clock_() - last >= idleLimit;
}

}  // namespace parlorix
