// Where the application shows itself: the tray icon, the taskbar, or both.
// The choice lives in the settings; writing it sets the taskbar policy and
// then tells the interface once.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "ParlorixUI/model/Defaults.hpp"

namespace parlorix {

enum class Presence { menuBar, dock, both };

// Whether the application keeps a taskbar entry (regular) or only its tray
// icon while no window is open (accessory).
enum class ActivationPolicy { regular, accessory };

namespace Presences {

inline constexpr std::string_view defaultsKey = "ParlorixPresence";
inline constexpr std::array<Presence, 3> allCases{Presence::menuBar, Presence::dock,
                                                  Presence::both};

std::string_view rawValue(Presence presence);
// Exactly one of the three raw values; the comparison is case-sensitive.
std::optional<Presence> fromRawValue(std::string_view text);
std::string_view title(Presence presence);
// The stored choice; nothing stored or an unknown text gives `both`.
Presence current(const Defaults& defaults);
// Accessory only for the tray alone with no window open.
ActivationPolicy policy(Presence presence, bool windowOpen);

}  // namespace Presences

// The writable side: stores a choice, applies its policy, then calls
// `changed` once. Lives on the interface thread.
class PresenceSetting {
 public:
  PresenceSetting(Defaults& defaults, std::function<void(ActivationPolicy)> applyPolicy);

  Presence current() const { return Presences::current(defaults_); }
  void set(Presence presence);
  // Called after every set(); does nothing until the controller sets it.
  std::function<void()> changed = [] {};

 private:
  Defaults& defaults_;
  std::function<void(ActivationPolicy)> applyPolicy_;
};

}  // namespace parlorix
