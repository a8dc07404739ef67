/*
 * Builds the Settings window when it is first shown and passes refreshes on only if it exists, so
 * a change elsewhere never creates one.
 */
#include "ParlorixUI/app/SettingsWindowHost.hpp"

#include "ParlorixUI/widgets/IntegrationsPane.hpp"
#include "ParlorixUI/widgets/SettingsWindow.hpp"

namespace parlorix {

SettingsWindowHost::SettingsWindowHost(Ports ports) : ports_(std::move(ports)) {}

// Defined here because unique_ptr needs the complete SettingsWindow type to delete it, and the
// header only declares it.
SettingsWindowHost::~SettingsWindowHost() = default;

SettingsWindow& SettingsWindowHost::window() {
  if (!window_) {
    SettingsWindow::Views views;
    // The factory copies a pointer, so the integrations must still exist whenever the page is
    // made.
    if (ports_.integrations)
      views.integrations = [integrations = ports_.integrations]() -> QWidget* {
        return new IntegrationsPane(*integrations);
      };
    window_ = std::make_unique<SettingsWindow>(
        SettingsWindow::Ports{ports_.engineModel, ports_.engine, ports_.alerts, ports_.defaults,
                              ports_.updates, ports_.wake, &ports_.presence,
                              ports_.storeAndApplyAppearance, ports_.showAgent},
        std::move(views));
  }
  return *window_;
}

bool SettingsWindowHost::visible() const {
  return window_ && window_->isVisible();
}

void SettingsWindowHost::show(std::optional<SettingsPage> page) {
  window().show(page);
}

std::optional<SettingsPage> SettingsWindowHost::shownPage() const {
  // Past this line window_ is set, since visible() is false without a window.
  if (!visible()) return std::nullopt;
  return window_->model().state().page();
}

void SettingsWindowHost::reload() {
  if (window_) window_->model().reload();
}

void SettingsWindowHost::updatesChanged() {
  if (window_) window_->model().updatesChanged();
}

}  // namespace parlorix
