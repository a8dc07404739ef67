// How often the client may ask for app state: the server's back-off per
// collection after it refused a fetch, and when each missing key was last
// asked of the account's own devices.
//
// Threading: the client's strand. Each class owns its times.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "velmora/appstate/Keys.hpp"
#include "velmora/util/Time.hpp"

namespace velmora {

class AppStateBackoff {
 public:
  // The time before which the collection is not fetched, while it lies
  // ahead of now.
  std::optional<Time> until(const appstate::WAPatchName& name, Time now) const {
    auto it = until_.find(name);
    if (it == until_.end() || !(now < it->second)) return std::nullopt;
    return it->second;
  }
  // The server's "backoff" in seconds; none (zero or less) changes nothing.
  void backOff(const appstate::WAPatchName& name, Time now, std::int64_t seconds) {
    if (seconds > 0) until_[name] = now + std::chrono::seconds(seconds);
  }

 private:
  std::map<appstate::WAPatchName, Time> until_;
};

class AppStateKeyRequests {
 public:
  // A key is asked for at most once a day.
  static constexpr auto Interval = std::chrono::hours(24);

  // True, and the key counted as asked now, unless it was asked within the
  // interval. Keys are named by their lower-case hex.
  bool ask(const std::string& keyHex, Time now) {
    auto last = asked_.find(keyHex);
    if (last != asked_.end() && now - last->second <= Interval) return false;
    asked_[keyHex] = now;
    return true;
  }
  // Whether this client ever asked for the key.
  bool asked(const std::string& keyHex) const { return asked_.contains(keyHex); }

 private:
  std::map<std::string, Time> asked_;
};

}  // namespace velmora
