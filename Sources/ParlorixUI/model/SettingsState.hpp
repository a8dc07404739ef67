// The Settings window's state: copies of what the engine, the settings file
// and the updater keep, which the panes show and bind their controls to.
// Every assignment that changes a value tells the listeners once; one that
// changes nothing tells nobody, so a reload that finds nothing new redraws
// nothing.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/Theme.hpp"

namespace parlorix {

namespace SettingsPages {

// In the order of the tabs.
inline constexpr std::array<SettingsPage, 8> allCases{
    SettingsPage::appearance, SettingsPage::integrations, SettingsPage::phones,
    SettingsPage::privacy,    SettingsPage::actions,      SettingsPage::transcription,
    SettingsPage::updates,    SettingsPage::advanced};

std::string_view rawValue(SettingsPage page);
// Exactly one of the raw values; any other text names no page.
std::optional<SettingsPage> fromRawValue(std::string_view text);
// The raw value with its first letter in upper case: the tab's label and the
// window's title.
std::string title(SettingsPage page);
// The symbol name of the tab's icon.
std::string_view icon(SettingsPage page);

}  // namespace SettingsPages

class SettingsState {
 public:
  SettingsPage page() const { return page_; }
  const PrivacyDefaults& defaults() const { return defaults_; }
  const std::vector<Engine::PersonChat>& chatRules() const { return chatRules_; }
  const std::vector<Engine::PersonContact>& personRules() const { return personRules_; }
  IdleLimit idleLimit() const { return idleLimit_; }
  const MediaTextSettings& mediaText() const { return mediaText_; }
  bool linking() const { return linking_; }
  Presence presence() const { return presence_; }
  AppearanceChoice appearance() const { return appearance_; }
  bool automaticUpdates() const { return automaticUpdates_; }
  const std::optional<std::string>& updateVersion() const { return updateVersion_; }
  bool scheduledNotices() const { return scheduledNotices_; }

  void setPage(SettingsPage value) { assign(page_, value); }
  void setDefaults(PrivacyDefaults value) { assign(defaults_, std::move(value)); }
  void setChatRules(std::vector<Engine::PersonChat> value) { assign(chatRules_, std::move(value)); }
  void setPersonRules(std::vector<Engine::PersonContact> value) {
    assign(personRules_, std::move(value));
  }
  void setIdleLimit(IdleLimit value) { assign(idleLimit_, value); }
  void setMediaText(MediaTextSettings value) { assign(mediaText_, std::move(value)); }
  void setLinking(bool value) { assign(linking_, value); }
  void setPresence(Presence value) { assign(presence_, value); }
  void setAppearance(AppearanceChoice value) { assign(appearance_, value); }
  void setAutomaticUpdates(bool value) { assign(automaticUpdates_, value); }
  void setUpdateVersion(std::optional<std::string> value) {
    assign(updateVersion_, std::move(value));
  }
  void setScheduledNotices(bool value) { assign(scheduledNotices_, value); }

  // Appended by the owner, never removed; each runs after a change.
  std::vector<std::function<void()>> listeners;

 private:
  template <typename T>
  void assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    for (const auto& listener : listeners)
      listener();
  }

  SettingsPage page_ = SettingsPage::integrations;
  PrivacyDefaults defaults_;
  std::vector<Engine::PersonChat> chatRules_;
  std::vector<Engine::PersonContact> personRules_;
  IdleLimit idleLimit_ = IdleLimit::day;
  MediaTextSettings mediaText_;
  bool linking_ = false;
  Presence presence_ = Presence::both;
  AppearanceChoice appearance_ = AppearanceChoice::system;
  bool automaticUpdates_ = true;
  std::optional<std::string> updateVersion_;
  bool scheduledNotices_ = true;
};

}  // namespace parlorix
