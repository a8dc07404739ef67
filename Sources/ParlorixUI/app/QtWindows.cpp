#include "ParlorixUI/app/QtWindows.hpp"

namespace parlorix {

bool QtWindows::exists(WindowKind window) const {
  if (window == WindowKind::main && main_ && main_->exists()) return true;
  if (window == WindowKind::settings && settings_ && settings_->exists()) return true;
  if (window == WindowKind::messages) return messages_ && messages_->exists(window);
  return others_ && others_->exists(window);
}

bool QtWindows::visible(WindowKind window) const {
  if (window == WindowKind::main && main_ && main_->visible()) return true;
  if (window == WindowKind::settings && settings_ && settings_->visible()) return true;
  if (window == WindowKind::messages) return messages_ && messages_->visible(window);
  return others_ && others_->visible(window);
}

void QtWindows::showMessages() {
  if (messages_) messages_->showMessages();
}

void QtWindows::openChat(const ChatKey& chat) {
  if (messages_) messages_->openChat(chat);
}

void QtWindows::reloadMessages() {
  if (messages_) messages_->reloadMessages();
}

void QtWindows::showMain(std::optional<MainPage> page, bool linking) {
  // Linking a phone happens in the linking view's own window, which holds
  // the code to scan; the main window shows its pages.
  if (linking && others_) {
    others_->showMain(page, true);
    return;
  }
  if (main_) main_->show(page, false);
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

void QtWindows::selectScheduled(const std::string& id) {
  if (main_) main_->selectScheduled(id);
}

void QtWindows::reloadMain() {
  if (main_) main_->reload();
  if (others_) others_->reloadMain();
}

void QtWindows::showHandOver(const std::vector<ChatKey>& chats,
                             const std::vector<std::string>& accounts) {
  if (others_) others_->showHandOver(chats, accounts);
}

void QtWindows::showSettings(std::optional<SettingsPage> page) {
  // The AI apps have a window of their own until the settings window holds
  // their pane.
  if (page == SettingsPage::integrations && others_) {
    others_->showSettings(page);
    return;
  }
  if (settings_) {
    settings_->show(page);
  } else if (others_) {
    others_->showSettings(page);
  }
}

void QtWindows::reloadSettings() {
  if (settings_) settings_->reload();
}

void QtWindows::settingsUpdatesChanged() {
  if (settings_) settings_->updatesChanged();
}

}  // namespace parlorix
