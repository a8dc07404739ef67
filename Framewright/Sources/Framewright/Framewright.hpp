// The title-bar kit: a band of the window's own widgets under the desktop's
// title bar, with a background and an optional separator line, and a drag
// area that moves the window and answers a double click as the desktop's
// own title bar would. These are its plain parts; the widgets are in
// Titlebar.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framewright {

inline constexpr std::string_view version = "0.1.5";

enum class TitlebarSize { small, large };
std::string_view rawValue(TitlebarSize size);

// What fills the band: the title bar's own look, the window's colour, a
// translucent band, nothing, or a given colour (0xRRGGBB).
struct TitlebarBackground {
  enum class Kind { titlebar, solid, translucent, clear, color };
  Kind kind = Kind::titlebar;
  unsigned color = 0;
  static TitlebarBackground of(Kind kind) { return {kind, 0}; }
  static TitlebarBackground rgb(unsigned value) { return {Kind::color, value}; }
  friend bool operator==(const TitlebarBackground&, const TitlebarBackground&) = default;
};

struct TitlebarMetrics {
  // The band's height.
  double height = 0;
  // Where the bar's content starts: 16 px right of the window buttons, or
  // 16 when none are shown.
  double leadingInset = 16;
  // How far that lies right of the bar's own left edge; never negative.
  double contentPadding = 0;
  friend bool operator==(const TitlebarMetrics&, const TitlebarMetrics&) = default;
};

// The band's height for each size.
double bandHeight(TitlebarSize size);

// What one measurement saw of the window.
struct WindowGeometry {
  // The window has a title bar of its own to replace.
  bool titled = true;
  bool fullScreen = false;
  // The band's height as laid out now.
  double height = 0;
  // The right edge of the last window button; none when they are hidden.
  std::optional<double> buttonsRight;
  // The bar's left edge in the window; none while it is not in one.
  std::optional<double> barLeft;
};

// Keeps the last reported measurements and the height seen outside full
// screen; reports only what differs.
class MetricsTracker {
 public:
  std::optional<TitlebarMetrics> measure(const WindowGeometry& window);
  const TitlebarMetrics& last() const { return last_; }

 private:
  TitlebarMetrics last_;
  double windowedHeight_ = 0;
};

// What a double click on the band does.
enum class DoubleClickAction { zoom, minimize, none };

// From the person's setting: "Minimize", "None", "Maximize" or "Fill"; any
// other value (or none) follows the older switch that asks for minimizing,
// else zooms.
DoubleClickAction doubleClickAction(const std::optional<std::string>& setting, bool legacyMinimize);

}  // namespace framewright
