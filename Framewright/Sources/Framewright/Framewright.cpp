/*
 * Works out the band's plain numbers and choices without any widget. MetricsTracker carries state
 * from one measurement to the next, so their order matters: a full-screen one takes its height
 * from the latest windowed one, and an unchanged result is not reported.
 */
#include "Framewright/Framewright.hpp"

#include <algorithm>

namespace framewright {

std::string_view rawValue(TitlebarSize size) {
  return size == TitlebarSize::small ? "small" : "large";
}

double bandHeight(TitlebarSize size) {
  return size == TitlebarSize::small ? 38 : 52;
}

std::optional<TitlebarMetrics> MetricsTracker::measure(const WindowGeometry& window) {
  double height = window.titled ? window.height : 0;
  // Full screen keeps the band the window had, so the layout does not jump.
  if (window.fullScreen)
    height = windowedHeight_ > 0 ? windowedHeight_ : height;
  else
    windowedHeight_ = height;
  double inset = 16;
  if (!window.fullScreen && window.buttonsRight) inset = *window.buttonsRight + 16;
  double left = window.barLeft.value_or(inset);
  // With buttonsRight 64 and barLeft 30 the inset is 80 and the padding 50; barLeft 200 would give
  // -120, which the clamp makes 0.
  TitlebarMetrics now{height, inset, std::max(0.0, inset - left)};
  if (now == last_) return std::nullopt;
  last_ = now;
  return now;
}

DoubleClickAction doubleClickAction(const std::optional<std::string>& setting,
                                    bool legacyMinimize) {
  if (setting) {
    if (*setting == "Minimize") return DoubleClickAction::minimize;
    if (*setting == "None") return DoubleClickAction::none;
    if (*setting == "Maximize" || *setting == "Fill") return DoubleClickAction::zoom;
  }
  return legacyMinimize ? DoubleClickAction::minimize : DoubleClickAction::zoom;
}

}  // namespace framewright
