// The strip a window may place at its top to announce a pending update:
// what it says and which action it offers, read from the checker.
#pragma once

#include <optional>
#include <string>

#include "Renovo/UpdateChecker.hpp"

namespace renovo::ui {

struct BannerPresentation {
  std::string title;
  // The install's failure (shown in red, whole text as tooltip) or the
  // release notes; nothing when neither.
  std::optional<std::string> detail;
  bool detailIsFailure = false;
  enum class Action { updating, install, download } action = Action::download;
  // The download button's tooltip.
  std::string downloadHelp;
  std::string url;
  std::string dismissHelp = "Dismiss until the next version";
  friend bool operator==(const BannerPresentation&, const BannerPresentation&) = default;
};

// Nothing when there is no pending (undismissed) update.
std::optional<BannerPresentation> bannerPresentation(const UpdateChecker& checker);
std::optional<BannerPresentation> bannerPresentation(
    const std::optional<UpdateManifest>& pending, const UpdateChecker::State& state,
    const std::optional<std::string>& installFailure, bool installing,
    const std::optional<std::string>& ineligibilityReason, const std::string& appName);

}  // namespace renovo::ui
