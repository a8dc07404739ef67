// The Settings window's behaviour without widgets: which page it opens on,
// how it is shown, how its state is read from the engine, the settings file
// and the updater, and how the panes' changes are written back.
//
// Writes are run one at a time in the order the panes asked for them, each
// followed by its alert (on failure) and a reload. A reload whose reading
// began before a write that is still queued, running or newer than the
// reading assigns nothing: the reload after that write brings the stored
// values, so a late answer never undoes what the person just chose.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/MainShell.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "ParlorixUI/model/SettingsPorts.hpp"
#include "ParlorixUI/model/SettingsState.hpp"

namespace parlorix {

namespace SettingsFrame {
inline constexpr WindowSize contentSize{760, 640};
inline constexpr WindowSize minimumSize{640, 480};
}  // namespace SettingsFrame

namespace SettingsKeys {
inline constexpr std::string_view scheduledNotices = "ParlorixScheduledNotices";
inline constexpr std::string_view wakeForScheduledSends = "ParlorixWakeForScheduledSends";
}  // namespace SettingsKeys

// Notices about scheduled sends: on unless the person turned them off.
bool scheduledNoticesOn(const Defaults& defaults);

class SettingsModel;

// What a pane holds of the window: engine writes, page changes and opening
// an agent chat. Does nothing once the window is gone.
class SettingsActions {
 public:
  using Operation = std::function<void(SettingsEnginePort&, SettingsEnginePort::Finished)>;

  SettingsActions() = default;
  SettingsActions(SettingsModel* owner, std::weak_ptr<bool> alive,
                  std::function<void(std::string)> showAgent);

  // The window, or null once it is gone.
  SettingsModel* owner() const;
  void change(std::string failureTitle, Operation operation) const;
  void setAutomaticUpdates(bool on) const;
  void showAgent(const std::string& handle) const;

 private:
  SettingsModel* owner_ = nullptr;
  std::weak_ptr<bool> alive_;
  std::function<void(std::string)> showAgent_;
};

class SettingsModel {
 public:
  struct Ports {
    EngineModel& engineModel;
    SettingsEnginePort& engine;
    WindowFrame& frame;
    Alerts& alerts;
    Defaults& defaults;
    // Null while the build has no updater.
    SettingsUpdatesPort* updates = nullptr;
    // Opens the main window on its Agents page with the agent chat selected.
    std::function<void(std::string)> showAgent;
  };

  explicit SettingsModel(Ports ports);
  ~SettingsModel();
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  SettingsState& state() { return state_; }
  const SettingsState& state() const { return state_; }
  SettingsActions actions() const;
  EngineModel& engineModel() const { return ports_.engineModel; }
  SettingsEnginePort& engine() const { return ports_.engine; }
  Defaults& defaults() const { return ports_.defaults; }
  SettingsUpdatesPort* updates() const { return ports_.updates; }
  std::string title() const { return SettingsPages::title(state_.page()); }

  // Brings the window forward, on `page` when one is given, with every
  // value read again.
  void show(std::optional<SettingsPage> page);
  void choose(SettingsPage page);
  void reload();
  void updatesChanged();
  // Queues the write; on failure a warning with the title and the problem;
  // a reload in either case.
  void change(std::string failureTitle, SettingsActions::Operation operation);
  // Edits the defaults shown at once, then stores the whole record.
  void setDefaults(const std::function<void(PrivacyDefaults&)>& edit);
  // Both ask first and do nothing unless the person confirms.
  void unlink(const EngineAccountStatus& account);
  void deleteAccount(const EngineAccountStatus& account);

  // A write is queued or running.
  bool writing() const { return running_ || !queue_.empty(); }

 private:
  struct Write {
    std::string failureTitle;
    SettingsActions::Operation operation;
  };
  struct Reading;
  void runNext();
  // Whether a reading that began at `epoch` may still assign its results.
  bool current(std::uint64_t epoch) const { return epoch == epoch_ && !writing(); }
  void readAccounts(std::shared_ptr<Reading> reading, std::size_t index);
  void readRest(std::shared_ptr<Reading> reading);

  Ports ports_;
  SettingsState state_;
  std::deque<Write> queue_;
  bool running_ = false;
  // Raised by every optimistic edit and every queued write.
  std::uint64_t epoch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The name a confirmation calls an account by: its push name (even an empty
// one), else its business name, else its number.
std::string accountDisplayName(const EngineAccountStatus& account);
Confirmation unlinkConfirmation(const EngineAccountStatus& account);
Confirmation deleteConfirmation(const EngineAccountStatus& account);

}  // namespace parlorix
