// The Settings window's panes as data: what each shows and what each of its
// controls does. The widgets draw these and forward the person's input; the
// panes keep nothing of their own, reading the window's state and the engine
// snapshot anew on every draw.
#pragma once

#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/ReachChoice.hpp"
#include "ParlorixUI/model/SettingsModel.hpp"

namespace parlorix {

class PresenceSetting;

// Chats and people with rules of their own, and the privacy defaults.
class PrivacyPane {
 public:
  PrivacyPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions);

  struct ChatRow {
    ChatKey key;
    std::string name;
    // The linked account, only with two or more accounts.
    std::optional<std::string> account;
    ReachChoice selected = ReachChoice::useDefault;
    // The five entries' labels in menu order.
    std::vector<std::string> entries;
    bool last = false;
    friend bool operator==(const ChatRow&, const ChatRow&) = default;
  };
  struct PersonRow {
    ChatKey key;
    std::string name;
    std::string line;
    std::string status;
    std::string button;
    bool last = false;
    friend bool operator==(const PersonRow&, const PersonRow&) = default;
  };

  // The default reach's sentence and what follows it.
  std::string defaultExplanation() const;
  std::vector<ChatRow> chatRows() const;
  std::vector<PersonRow> personRows() const;

  void chooseDefaultReach(Reach reach);
  void setHideArchived(bool on);
  void setShowPhoneNumbers(bool on);
  void chooseChat(const ChatKey& chat, ReachChoice choice);
  void resetChat(const ChatKey& chat);
  // "Show Again" and "Reset" alike: the person's own rule goes.
  void resetPerson(const ChatKey& person);

 private:
  std::size_t accountCount() const;
  void editDefaults(const std::function<void(PrivacyDefaults&)>& edit);

  SettingsState& state_;
  EngineModel& engineModel_;
  SettingsActions actions_;
};

// The default rule of each agent action, and the agent chats with rules of
// their own.
class ActionsPane {
 public:
  ActionsPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions);

  struct ActionRow {
    Action action;
    std::string title;
    std::string detail;
    ActionRule rule;
    bool last = false;
    friend bool operator==(const ActionRow&, const ActionRow&) = default;
  };
  struct AgentRow {
    std::string id;
    std::string label;
    std::string initials;
    bool allowedMore = false;
    std::string summary;
    friend bool operator==(const AgentRow&, const AgentRow&) = default;
  };

  std::vector<ActionRow> actionRows() const;
  // Empty: the pane has no second section.
  std::vector<AgentRow> agentRows() const;
  // Stores the rule even when it is the one in force already.
  void setRule(Action action, ActionRule rule);
  void open(const std::string& handle);

 private:
  SettingsState& state_;
  EngineModel& engineModel_;
  SettingsActions actions_;
};

// The linked phones.
class AccountsPane {
 public:
  AccountsPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions);

  struct Row {
    EngineAccountStatus status;
    std::string name;
    std::string initials;
    std::string statusLine;
    AccountWords::Tone tone = AccountWords::Tone::good;
    std::optional<std::string> detail;
    std::optional<std::int64_t> progress;
    bool reconnect = false;
    bool linkAgain = false;
    bool unlink = false;
    bool last = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  // While the person asked to link, or while a pairing is in progress.
  bool linkingShown() const;
  bool showsEmptyNotice() const;
  std::vector<Row> rows() const;
  std::string explanation() const;

  void linkPhone();
  void linkingDone();
  void reconnect(const EngineAccountStatus& account);
  void unlink(const EngineAccountStatus& account);
  void deleteAccount(const EngineAccountStatus& account);

  static constexpr std::string_view emptyNotice =
      "No phone is linked yet. Link one to use WhatsApp here; agents see nothing until you link.";

 private:
  SettingsState& state_;
  EngineModel& engineModel_;
  SettingsActions actions_;
};

// The idle limit, scheduled-send notices and wakes.
class AdvancedPane {
 public:
  // `wake` may be absent while the build has no wake control; the wake row
  // is then left out.
  AdvancedPane(SettingsState& state, SettingsActions actions, Defaults& defaults, WakePort* wake);
  bool hasWake() const { return wake_ != nullptr; }

  struct LimitChoice {
    IdleLimit limit;
    std::string title;
    friend bool operator==(const LimitChoice&, const LimitChoice&) = default;
  };
  static std::vector<LimitChoice> limitChoices();

  // Showing the page asks the wake control for its status again.
  void shown();
  void chooseLimit(IdleLimit limit);
  void setNotices(bool on);
  // The stored wish, read on every draw.
  bool wakeSwitch() const;
  void setWake(bool on);
  std::string wakeExplanation(const QLocale& locale = QLocale::system(),
                              const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
  bool showsLoginItems() const;
  void openLoginItems();

 private:
  SettingsState& state_;
  SettingsActions actions_;
  Defaults& defaults_;
  WakePort* wake_;
};

// The appearance pictures and where the application shows itself.
class AppearancePane {
 public:
  // Either hook may be absent; the state still follows the choice.
  AppearancePane(SettingsState& state, PresenceSetting* presence,
                 std::function<void(AppearanceChoice)> storeAndApply);

  // Stores and applies even the choice already selected.
  void chooseAppearance(AppearanceChoice choice);
  void choosePresence(Presence presence);

  // One half of a picture: its width and whether it is the dark one.
  struct Half {
    bool dark = false;
    double width = 0;
    friend bool operator==(const Half&, const Half&) = default;
  };
  static std::vector<Half> halves(AppearanceChoice choice, double width);

  // The pictures' own colours, the same in either appearance.
  struct HalfColors {
    Rgb background;
    Rgb longBar;
    Rgb shortBar;
  };
  static HalfColors colors(bool dark);

 private:
  SettingsState& state_;
  PresenceSetting* presence_;
  std::function<void(AppearanceChoice)> storeAndApply_;
};

// The running version, the automatic-check switch and the manual check.
class UpdatesPane {
 public:
  UpdatesPane(SettingsState& state, SettingsActions actions);

  std::string versionLine() const;
  std::string signerLine() const;
  // "Parlorix 1.2.0 is available." while a version is on offer.
  std::optional<std::string> offeredLine() const;
  // Shown when this copy does not update itself.
  bool showsNotApplicable() const;
  void setAutomatic(bool on);
  // Both buttons: a fresh manual check, never an install by itself.
  void checkNow();

 private:
  SettingsUpdatesPort* updates() const;

  SettingsState& state_;
  SettingsActions actions_;
};

}  // namespace parlorix
