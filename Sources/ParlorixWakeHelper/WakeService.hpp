// The helper's one service object: it admits peers, answers the two requests
// and keeps the count of open connections and the time of the last activity
// that decide when the helper has been idle long enough to exit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixWakeHelper/WakePeer.hpp"
#include "ParlorixWakeKit/PowerEvents.hpp"

namespace parlorix {

class WakeService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Verifier = std::function<bool(const PeerCredentials&, const std::string& requirement)>;
  // The power-event list as one user sees it: each user of the computer has
  // wakes of its own, and one user's requests never change another's.
  using EventsOf = std::function<std::shared_ptr<PowerEvents>(std::uint32_t uid)>;

  // How often the idle check runs, and how long the helper stays without
  // connections or requests before it exits.
  static constexpr std::chrono::seconds idleTick{5};
  static constexpr std::chrono::seconds idleLimit{20};

  WakeService(std::optional<std::string> requirement, EventsOf events,
              Clock clock = std::chrono::system_clock::now,
              Verifier verifier = WakePeer::satisfies);

  const std::optional<std::string>& requirement() const { return requirement_; }

  // Whether a new connection may exchange messages. Without a requirement
  // nobody is admitted and nothing is counted; a peer that fails the
  // requirement counts as a connection accepted and ended at once.
  bool admit(const PeerCredentials& peer);
  // An admitted connection has ended.
  void connectionEnded();

  // The requests of an admitted peer, for the wakes of its user. None on
  // success, else the refusal's text.
  std::optional<std::string> setWakes(const PeerCredentials& peer,
                                      const std::vector<double>& wakes);
  std::vector<double> currentWakes(const PeerCredentials& peer);

  // True when no connection is open and the last activity is at least
  // idleLimit old.
  bool idle();

 private:
  void touch();
  double now() const;

  std::optional<std::string> requirement_;
  EventsOf events_;
  Clock clock_;
  Verifier verifier_;
  // Replacements are serialised so that two overlapping requests cannot each
  // read the list before the other changed it.
  std::mutex replacing_;
  std::mutex lock_;
  long connections_ = 0;
  std::chrono::system_clock::time_point lastActivity_;
};

}  // namespace parlorix
