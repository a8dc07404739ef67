// The palette every window draws with, and the person's appearance choice.
// A colour is a role with a light and a dark value; which one applies is
// decided when a widget paints, from the appearance in force, so nothing is
// rebuilt when the appearance changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ParlorixUI/model/Defaults.hpp"

namespace parlorix {

enum class ColorRole {
  window,
  chrome,
  panel,
  card,
  sunken,
  border,
  line,
  text,
  text2,
  text3,
  accent,
  onAccent,
  accentSoft,
  accentSoftBorder,
  liveText,
  liveFill,
  liveDot,
  waitFill,
  waitBorder,
  waitIcon,
  waitText,
  stop,
  segment,
  segmentOn,
  chip,
  danger,
  dangerBorder,
  selection,
  idle,
  conversation,
  bubbleMine,
  bubbleTheirs,
  sender,
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One palette colour: a 24-bit 0xRRGGBB value for each appearance.
struct DynamicColor {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;
  // Opaque sRGB of the value for the appearance.
  Rgb resolve(bool dark) const;
};

namespace Theme {

inline constexpr std::size_t roleCount = 33;
// Every role in declaration order.
const std::array<ColorRole, roleCount>& roles();
std::string_view name(ColorRole role);
DynamicColor dynamic(std::uint32_t light, std::uint32_t dark);
DynamicColor color(ColorRole role);
inline Rgb resolve(ColorRole role, bool dark) {
  return color(role).resolve(dark);
}

}  // namespace Theme

// Follow the desktop, always light, always dark.
enum class AppearanceChoice { system, light, dark };

namespace Appearance {

inline constexpr std::string_view defaultsKey = "ParlorixAppearance";
inline constexpr std::array<AppearanceChoice, 3> allCases{
    AppearanceChoice::system, AppearanceChoice::light, AppearanceChoice::dark};

std::string_view rawValue(AppearanceChoice choice);
// Exactly one of the three raw values; the comparison is case-sensitive.
std::optional<AppearanceChoice> fromRawValue(std::string_view text);
std::string_view title(AppearanceChoice choice);
// The stored choice; nothing stored or an unknown text gives `system`.
AppearanceChoice current(const Defaults& defaults);
// Stores the choice; the caller then applies it.
void store(Defaults& defaults, AppearanceChoice choice);
// Whether windows draw dark: the choice, and for `system` the desktop's own
// preference (Qt 6.4 cannot report a colour scheme, so the caller judges it
// from the lightness of the desktop palette's window colour, 0...1).
bool drawsDark(AppearanceChoice choice, double desktopWindowLightness);

}  // namespace Appearance

}  // namespace parlorix
