/*
 * Holds the colour table and the table of appearance choices, with the lookups on both. A colour
 * request goes from role to table row to a light and dark pair, and resolve() later picks one
 * value and splits it into bytes. The appearance part turns a choice into stored text and back,
 * and drawsDark() yields the flag that says which value of a pair applies.
 */
#include "ParlorixUI/model/Theme.hpp"

#include "ParlorixUI/model/Named.hpp"

namespace parlorix {

// The parameter hides the member of the same name, hence this->dark. For the light accent 0x4B3FB8
// the shifts give red 0x4B (75), green 0x3F (63) and blue 0xB8 (184).
Rgb DynamicColor::resolve(bool dark) const {
  std::uint32_t value = dark ? this->dark : light;
  return {static_cast<std::uint8_t>((value >> 16) & 0xFF),
          static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

namespace Theme {

namespace {

struct Entry {
  ColorRole role;
  std::string_view name;
  std::uint32_t light;
  std::uint32_t dark;
};

// `line` and `selection` share a pair, as do `card` and `bubbleTheirs`; they
// stay separate roles so either can move on its own.
constexpr std::array<Entry, roleCount> palette{{
    {ColorRole::window, "window", 0xFFFFFF, 0x1E1D26},
    {ColorRole::chrome, "chrome", 0xF5F4F8, 0x26242F},
    {ColorRole::panel, "panel", 0xFBFBFD, 0x24222E},
    {ColorRole::card, "card", 0xFFFFFF, 0x2B2937},
    {ColorRole::sunken, "sunken", 0xF5F4F8, 0x191820},
    {ColorRole::border, "border", 0xDCDAE4, 0x3B3854},
    {ColorRole::line, "line", 0xE3E1EA, 0x34314A},
    {ColorRole::text, "text", 0x1D1C24, 0xF1F0F7},
    {ColorRole::text2, "text2", 0x3E3C4E, 0xC9C6DA},
    {ColorRole::text3, "text3", 0x605E72, 0xA7A4BE},
    {ColorRole::accent, "accent", 0x4B3FB8, 0x8E84F5},
    {ColorRole::onAccent, "onAccent", 0xFFFFFF, 0x13121B},
    {ColorRole::accentSoft, "accentSoft", 0xEEECFB, 0x2E2A4A},
    {ColorRole::accentSoftBorder, "accentSoftBorder", 0xD9D5F5, 0x463F78},
    {ColorRole::liveText, "liveText", 0x1E7A46, 0x6FDB9C},
    {ColorRole::liveFill, "liveFill", 0xE6F4EC, 0x1D3A2A},
    {ColorRole::liveDot, "liveDot", 0x1E9E57, 0x4CC77F},
    {ColorRole::waitFill, "waitFill", 0xFFF4DB, 0x2E2617},
    {ColorRole::waitBorder, "waitBorder", 0xF1D9A0, 0x5B4720},
    {ColorRole::waitIcon, "waitIcon", 0x7A4F00, 0xF3B04A},
    {ColorRole::waitText, "waitText", 0x5C4A1E, 0xD8C49E},
    {ColorRole::stop, "stop", 0xC4262E, 0xCC3339},
    {ColorRole::segment, "segment", 0xECEBF1, 0x191820},
    {ColorRole::segmentOn, "segmentOn", 0xFFFFFF, 0x3B3854},
    {ColorRole::chip, "chip", 0xF0EFF4, 0x34314A},
    {ColorRole::danger, "danger", 0xC4262E, 0xFF8A8F},
    {ColorRole::dangerBorder, "dangerBorder", 0xF0C4C6, 0x6B2A2E},
    {ColorRole::selection, "selection", 0xE3E1EA, 0x34314A},
    {ColorRole::idle, "idle", 0x8C8A9C, 0xA7A4BE},
    {ColorRole::conversation, "conversation", 0xF3F2F7, 0x191820},
    {ColorRole::bubbleMine, "bubbleMine", 0xE4E0FA, 0x3A3470},
    {ColorRole::bubbleTheirs, "bubbleTheirs", 0xFFFFFF, 0x2B2937},
    {ColorRole::sender, "sender", 0xB5671A, 0xE39A55},
}};

// Uses the role's number as the row index, without searching or checking bounds. The palette rows
// must stay in the order of the ColorRole enum: a row out of place would silently give one role
// another's name and colours. A new role needs its enum value, its row at the same position and a
// higher roleCount.
const Entry& entry(ColorRole role) {
  return palette[static_cast<std::size_t>(role)];
}

}  // namespace

// Built once, on the first call, from the role column of the palette, so the order is that of the
// rows. Callers share the one static array and may keep the reference.
const std::array<ColorRole, roleCount>& roles() {
  static const std::array<ColorRole, roleCount> all = [] {
    std::array<ColorRole, roleCount> list{};
    for (std::size_t i = 0; i < roleCount; ++i)
      list[i] = palette[i].role;
    return list;
  }();
  return all;
}

std::string_view name(ColorRole role) {
  return entry(role).name;
}

// Drops anything above the low 24 bits, so a value with a top byte, such as 0xFF123456, is kept as
// 0x123456.
DynamicColor dynamic(std::uint32_t light, std::uint32_t dark) {
  return {light & 0xFFFFFF, dark & 0xFFFFFF};
}

DynamicColor color(ColorRole role) {
  return dynamic(entry(role).light, entry(role).dark);
}

}  // namespace Theme

namespace Appearance {

namespace {

// The second column is the text written to the settings, so changing it would orphan choices
// already stored; the third is only shown to people and can change freely.
constexpr std::array<Named<AppearanceChoice>, 3> names{{
    {AppearanceChoice::system, "system", "Match Linux"},
    {AppearanceChoice::light, "light", "Light"},
    {AppearanceChoice::dark, "dark", "Dark"},
}};

}  // namespace

std::string_view rawValue(AppearanceChoice choice) {
  return named(names, choice).raw;
}

std::optional<AppearanceChoice> fromRawValue(std::string_view text) {
  return fromRaw(names, text);
}

std::string_view title(AppearanceChoice choice) {
  return named(names, choice).title;
}

AppearanceChoice current(const Defaults& defaults) {
  return stored(defaults, defaultsKey, names, AppearanceChoice::system);
}

// Writes the raw text under the same key current() reads, so the choice survives the round trip.
void store(Defaults& defaults, AppearanceChoice choice) {
  defaults.setString(defaultsKey, std::string(rawValue(choice)));
}

bool drawsDark(AppearanceChoice choice, double desktopWindowLightness) {
  switch (choice) {
    case AppearanceChoice::light:
      return false;
    case AppearanceChoice::dark:
      return true;
    case AppearanceChoice::system:
      break;
  }
  return desktopWindowLightness < 0.5;
}

}  // namespace Appearance

}  // namespace parlorix
