#include "ParlorixUI/model/Presence.hpp"

#include <string>
#include <utility>

namespace parlorix {

namespace Presences {

std::string_view rawValue(Presence presence) {
  switch (presence) {
    case Presence::menuBar:
      return "menuBar";
    case Presence::dock:
      return "dock";
    case Presence::both:
      break;
  }
  return "both";
}

std::optional<Presence> fromRawValue(std::string_view text) {
  for (Presence presence : allCases)
    if (rawValue(presence) == text) return presence;
  return std::nullopt;
}

std::string_view title(Presence presence) {
  switch (presence) {
    case Presence::menuBar:
      return "System tray";
    case Presence::dock:
      return "Taskbar";
    case Presence::both:
      break;
  }
  return "Both";
}

Presence current(const Defaults& defaults) {
  auto stored = defaults.string(defaultsKey);
  if (!stored) return Presence::both;
  return fromRawValue(*stored).value_or(Presence::both);
}

ActivationPolicy policy(Presence presence, bool windowOpen) {
  return presence == Presence::menuBar && !windowOpen ? ActivationPolicy::accessory
                                                      : ActivationPolicy::regular;
}

}  // namespace Presences

PresenceSetting::PresenceSetting(Defaults& defaults,
                                 std::function<void(ActivationPolicy)> applyPolicy)
    : defaults_(defaults), applyPolicy_(std::move(applyPolicy)) {}

void PresenceSetting::set(Presence presence) {
  defaults_.setString(Presences::defaultsKey, std::string(Presences::rawValue(presence)));
  // Read back, so the policy follows what was really stored.
  if (applyPolicy_)
    applyPolicy_(current() == Presence::menuBar ? ActivationPolicy::accessory
                                                : ActivationPolicy::regular);
  if (changed) changed();
}

}  // namespace parlorix
