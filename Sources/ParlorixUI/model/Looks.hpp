// The looks of the shared controls, as numbers and palette roles the widgets
// paint from. Sizes are in pixels (the desktop's points).
#pragma once

#include <optional>
#include <string>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixUI/model/Theme.hpp"

namespace parlorix {

enum class FontWeight { regular, medium, semibold, bold };

// A colour role, or plain white for the destructive primary button; none is
// clear.
struct Paint {
  std::optional<ColorRole> role;
  bool white = false;
  bool clear() const { return !role && !white; }
  friend bool operator==(const Paint&, const Paint&) = default;
};

struct ButtonLook {
  double fontSize = 13;
  FontWeight weight = FontWeight::regular;
  Paint text;
  double padding = 0;  // each side
  double height = 0;
  double radius = 0;
  Paint fill;
  Paint border;  // 1 px inside the edge; clear for none
  double opacity = 1;
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

namespace Looks {

ButtonLook primary(bool destructive, bool compact, bool enabled, bool pressed);
ButtonLook secondary(bool danger, bool compact, bool enabled, bool pressed);
// Accent text; dims while pressed, has no disabled look of its own.
double linkOpacity(bool pressed);
// The hover row lights up while hovered or pressed.
bool rowLit(bool hovering, bool pressed);

struct StopAllLook {
  std::string symbol;
  std::string text;
  Paint foreground;
  Paint fill;
  friend bool operator==(const StopAllLook&, const StopAllLook&) = default;
};
StopAllLook stopAll(bool paused);

struct ReachLook {
  std::string symbol;
  std::string title;
  ColorRole text;
  ColorRole fill;
  bool outlined;  // in `border`: the chat follows the person's default
  std::string toolTip;
  std::string accessibility;
  friend bool operator==(const ReachLook&, const ReachLook&) = default;
};
ReachLook reachBadge(Reach reach, bool own);

struct SegmentLook {
  std::string title;
  bool selected;
  ColorRole text;
  friend bool operator==(const SegmentLook&, const SegmentLook&) = default;
};
// One segment per rule, allow, ask, block.
SegmentLook ruleSegment(ActionRule segment, ActionRule current);

struct MonogramLook {
  double radius;
  double fontSize;
  friend bool operator==(const MonogramLook&, const MonogramLook&) = default;
};
MonogramLook monogram(double size, bool round);

inline constexpr std::string_view allowedMoreText = "Allowed more";
inline constexpr std::string_view allowedMoreTip =
    "This agent chat may do something without asking that your defaults in Settings → Actions "
    "would ask about or block.";

}  // namespace Looks

}  // namespace parlorix
