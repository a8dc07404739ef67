/*
 * Forwards the controller's window requests to the host or port that holds the window in question.
 * The four targets are plain pointers that this class does not own, set one by one after
 * construction, so each call checks its pointer first. Without a target, commands do nothing and
 * questions answer false or nullopt. A target must outlive this object or be set back to null
 * before it goes.
 */
#include "ParlorixUI/app/QtWindows.hpp"

namespace parlorix {

// Kinds other than main, settings and messages fall through to others_, so a new WindowKind lands
// there unless it gets a line here and in visible().
bool QtWindows::exists(WindowKind window) const {
  if (window == WindowKind::main) return main_ && main_->exists();
  if (window == WindowKind::settings) return settings_ && settings_->exists();
  if (window == WindowKind::messages) return messages_ && messages_->exists(window);
  return others_ && others_->exists(window);
}

bool QtWindows::visible(WindowKind window) const {
  if (window == WindowKind::main) return main_ && main_->visible();
  if (window == WindowKind::settings) return settings_ && settings_->visible();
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
  if (main_) main_->show(page, linking);
}

void QtWindows::keepMainOnTaskbar() {
  if (main_) main_->keepMinimized();
}

// nullopt can mean that there is no main window host or that the host reports no selection.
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
}

void QtWindows::showHandOver(const std::vector<ChatKey>& chats,
                             const std::vector<std::string>& accounts) {
  if (others_) others_->showHandOver(chats, accounts);
}

// A main window that exists but is hidden reports no page. The tests run left to right, so the
// host is known before it is asked, and the model before its page is read.
std::optional<MainPage> QtWindows::shownMainPage() const {
  if (!main_ || !main_->visible() || !main_->model()) return std::nullopt;
  return main_->model()->page();
}

// Unlike shownMainPage, this checks no visibility itself and passes on what the messages port
// answers.
std::optional<ChatKey> QtWindows::shownChat() const {
  return messages_ ? messages_->shownChat() : std::nullopt;
}

std::optional<SettingsPage> QtWindows::shownSettingsPage() const {
  return settings_ ? settings_->shownPage() : std::nullopt;
}

// A request made before setSettings is lost, not kept for later.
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
