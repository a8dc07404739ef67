/*
 * Turns the state of a control into plain values for drawing it: sizes, opacity, symbols, texts
 * and paints. The functions keep no state and do not depend on each other's results, so they can
 * be called in any order. Colours are mostly given as a ColorRole rather than a fixed colour,
 * wrapped by role() where a Paint is needed.
 */
#include "ParlorixUI/model/Looks.hpp"

namespace parlorix {

namespace Looks {

namespace {

Paint role(ColorRole r) {
  return {r, false};
}

}  // namespace

ButtonLook primary(bool destructive, bool compact, bool enabled, bool pressed) {
  ButtonLook look;
  look.fontSize = compact ? 12 : 13;
  look.weight = FontWeight::semibold;
  // The destructive variant names no role and sets the paint's second field instead, as stopAll
  // does for its stop state.
  look.text = destructive ? Paint{std::nullopt, true} : role(ColorRole::onAccent);
  look.padding = compact ? 12 : 16;
  look.height = compact ? 26 : 30;
  look.radius = 8;
  look.fill = role(destructive ? ColorRole::stop : ColorRole::accent);
  // Disabled wins over pressed: a button that is both gets 0.45, not 0.85.
  look.opacity = !enabled ? 0.45 : pressed ? 0.85 : 1;
  return look;
}

// Has the heights and font sizes of primary, so the two line up side by side, but less padding and
// a stronger fade when pressed.
ButtonLook secondary(bool danger, bool compact, bool enabled, bool pressed) {
  ButtonLook look;
  look.fontSize = compact ? 12 : 13;
  look.weight = danger ? FontWeight::semibold : FontWeight::regular;
  look.text = role(danger ? ColorRole::danger : ColorRole::text);
  look.padding = compact ? 10 : 14;
  look.height = compact ? 26 : 30;
  look.radius = 7;
  // The danger variant gets a default Paint, without a role, and is set apart by its border and
  // text.
  look.fill = danger ? Paint{} : role(ColorRole::card);
  look.border = role(danger ? ColorRole::dangerBorder : ColorRole::border);
  look.opacity = !enabled ? 0.45 : pressed ? 0.75 : 1;
  return look;
}

double linkOpacity(bool pressed) {
  return pressed ? 0.6 : 1;
}

// A row stays lit while it is pressed even if the pointer has left it.
bool rowLit(bool hovering, bool pressed) {
  return hovering || pressed;
}

// Shows the action on offer, not the state: while paused it offers to resume.
StopAllLook stopAll(bool paused) {
  if (paused) return {"play.fill", "Resume agents", role(ColorRole::text), role(ColorRole::chip)};
  return {"stop.fill", "Stop all agents", Paint{std::nullopt, true}, role(ColorRole::stop)};
}

ReachLook reachBadge(Reach reach, bool own) {
  struct Row {
    const char* symbol;
    ColorRole text;
    ColorRole fill;
  };
  // In the order of Reach: hidden, listed, ask, readable.
  static constexpr Row rows[] = {{"eye.slash", ColorRole::text3, ColorRole::chip},
                                 {"list.bullet", ColorRole::text2, ColorRole::chip},
                                 {"questionmark", ColorRole::accent, ColorRole::accentSoft},
                                 {"eye", ColorRole::waitIcon, ColorRole::waitFill}};
  // The enumerator's value is the index, so a new Reach needs a row at the same position; without
  // one this reads past the table.
  const Row& row = rows[static_cast<std::size_t>(reach)];
  ReachLook look{};
  look.symbol = row.symbol;
  look.text = row.text;
  look.fill = row.fill;
  look.title = std::string(title(reach));
  // A badge that is not the item's own gets the outline, and its tool tip adds "your default".
  look.outlined = !own;
  look.toolTip =
      "Agents: " + look.title + (own ? ". " : ", your default. ") + std::string(explanation(reach));
  look.accessibility = "Agents: " + look.title;
  return look;
}

SegmentLook ruleSegment(ActionRule segment, ActionRule current) {
  bool selected = segment == current;
  ColorRole text = ColorRole::text3;
  // Only the chosen segment is coloured: with `ask` current, the `allow` segment keeps text3.
  if (selected) {
    switch (segment) {
      case ActionRule::allow:
        text = ColorRole::liveText;
        break;
      case ActionRule::ask:
        text = ColorRole::accent;
        break;
      case ActionRule::block:
        text = ColorRole::danger;
        break;
    }
  }
  return {std::string(title(segment)), selected, text};
}

// A size of 40 gives 20 when round and 10 otherwise, with 14.4 as the second value.
MonogramLook monogram(double size, bool round) {
  return {size * (round ? 0.5 : 0.25), size * 0.36};
}

}  // namespace Looks

}  // namespace parlorix
