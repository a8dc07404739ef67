/*
 * Keeps the person's choice of where the application appears as a raw text in the defaults, and
 * derives the activation policy from it. One table serves writing, reading and titles, and a new
 * choice is stored first, then applied, then announced.
 */
#include "ParlorixUI/model/Presence.hpp"

#include <string>

#include <utility>
#include "ParlorixUI/model/Named.hpp"

namespace parlorix {

namespace Presences {

namespace {

// The raw texts are what is stored, so changing one makes earlier stored choices unreadable and
// they fall back to `both`. Titles are only for display.
constexpr std::array<Named<Presence>, 3> names{{
    {Presence::menuBar, "menuBar", "System tray"},
    {Presence::dock, "dock", "Taskbar"},
    {Presence::both, "both", "Both"},
}};

}  // namespace

std::string_view rawValue(Presence presence) {
  return named(names, presence).raw;
}

std::optional<Presence> fromRawValue(std::string_view text) {
  return fromRaw(names, text);
}

std::string_view title(Presence presence) {
  return named(names, presence).title;
}

Presence current(const Defaults& defaults) {
  return stored(defaults, defaultsKey, names, Presence::both);
}

// Accessory needs both the tray-only choice and no open window.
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
