/*
 * Turns a pending update and the checker's state into the strip's text and action. One overload
 * reads its inputs from the checker and hands them to the other, which works on plain values and
 * yields nothing without a pending update.
 */
#include "RenovoUI/UpdateBanner.hpp"

#include "RenovoUI/UpdateAlert.hpp"

namespace renovo::ui {

std::optional<BannerPresentation> bannerPresentation(
    const std::optional<UpdateManifest>& pending, const UpdateChecker::State& state,
    const std::optional<std::string>& installFailure, bool installing,
    const std::optional<std::string>& reason, const std::string& app) {
  if (!pending) return std::nullopt;
  BannerPresentation b;
  b.title = availableTitle(app, pending->version);
  if (installFailure) {
    b.detail = *installFailure;
    b.detailIsFailure = true;
  } else if (pending->notes && !pending->notes->empty()) {
    b.detail = *pending->notes;
  }
  // A running install wins over the offer. Otherwise the offer decides, with in-place install
  // allowed only when there is no ineligibility reason; every kind but Install falls back to
  // download.
  if (installing)
    b.action = BannerPresentation::Action::updating;
  else if (std::holds_alternative<Offer::Install>(offer(state, !reason).kind))
    b.action = BannerPresentation::Action::install;
  else
    b.action = BannerPresentation::Action::download;
  b.downloadHelp = (reason ? *reason + " " : std::string()) + "Install " + app +
                   " in ~/.local/opt with ./scripts/install.";
  b.url = pending->url;
  return b;
}

std::optional<BannerPresentation> bannerPresentation(const UpdateChecker& checker) {
  return bannerPresentation(checker.pendingUpdate(), checker.state(), checker.installFailure(),
                            checker.isInstalling(), checker.ineligibilityReason(),
                            checker.configuration().appName);
}

}  // namespace renovo::ui
