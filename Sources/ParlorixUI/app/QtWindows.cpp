#include "ParlorixUI/app/QtWindows.hpp"

namespace parlorix {

bool QtWindows::exists(WindowKind window) const {
  if (window == WindowKind::settings) return settings_ && settings_->exists();
  return window == WindowKind::main && main_ && main_->exists();
}

bool QtWindows::visible(WindowKind window) const {
  if (window == WindowKind::settings) return settings_ && settings_->visible();
  return window == WindowKind::main && main_ && main_->visible();
}

void QtWindows::showMain(std::optional<MainPage> page, bool linking) {
  if (main_) main_->show(page, linking);
}

std::optional<std::string> QtWindows::selectedAgent() {
  return main_ ? main_->selectedAgent() : std::nullopt;
}

void QtWindows::selectAgent(const std::string& id) {
  if (main_) main_->selectAgent(id);
}

void QtWindows::closeAgent(const EngineHandleSummary& handle) {
  if (main_) main_->closeAgent(handle);
}

void QtWindows::reloadMain() {
  if (main_) main_->reload();
}

void QtWindows::showSettings(std::optional<SettingsPage> page) {
  if (settings_) settings_->show(page);
}

void QtWindows::reloadSettings() {
  if (settings_) settings_->reload();
}

void QtWindows::settingsUpdatesChanged() {
  if (settings_) settings_->updatesChanged();
}

}  // namespace parlorix
