// What the application controller drives besides the engine: the windows
// that later parts of the interface bring, the scheduled-send side, the
// notifier, the updater and the application object. A port the build does
// not have yet is simply absent (null) and the controller skips it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/Theme.hpp"

namespace parlorix {

enum class MainPage { agents, chats, scheduled, activity };
enum class SettingsPage {
  appearance,
  integrations,
  phones,
  privacy,
  actions,
  transcription,
  updates,
  advanced
};
enum class WindowKind { main, messages, settings, handOver };

// What the main window asks the controller for, outside the window itself.
struct MainAct {
  enum class Kind { handOver, messages, settings, integrations, showPrompt, stopAll, resume };
  Kind kind = Kind::messages;
  // handOver: the chats the new agent ID is limited to (none: not limited).
  std::vector<ChatKey> chats;
  // messages: the chat to open, when one is given.
  std::optional<ChatKey> chat;
};

// The four windows. Each is made on first use and kept; showing one brings
// it to the front with the focus.
class WindowsPort {
 public:
  virtual ~WindowsPort() = default;
  virtual bool exists(WindowKind window) const = 0;
  virtual bool visible(WindowKind window) const = 0;

  // Main window: the page when given, the linking view when asked.
  virtual void showMain(std::optional<MainPage> page, bool linking) = 0;
  // Puts the main window on the taskbar, minimized, so the application
  // without its tray icon still has a way in once its windows are closed.
  virtual void keepMainOnTaskbar() {}
  virtual std::optional<std::string> selectedAgent() = 0;
  // Selects the agent chat, forgets the chats shown for the last one and
  // reloads.
  virtual void selectAgent(const std::string& id) = 0;
  // Asks the person to confirm, then ends the agent chat.
  virtual void closeAgent(const EngineHandleSummary& handle) = 0;
  virtual void selectScheduled(const std::string& id) = 0;
  virtual void reloadMain() = 0;

  virtual void showMessages() = 0;
  virtual void openChat(const ChatKey& chat) = 0;
  virtual void reloadMessages() = 0;

  virtual void showSettings(std::optional<SettingsPage> page) = 0;
  virtual void reloadSettings() = 0;
  virtual void settingsUpdatesChanged() = 0;

  virtual void showHandOver(const std::vector<ChatKey>& chats,
                            const std::vector<std::string>& accounts) = 0;

  // What an open window shows, so that an update's relaunch can open it
  // again the same way; none while the window is not open.
  virtual std::optional<MainPage> shownMainPage() const { return std::nullopt; }
  virtual std::optional<ChatKey> shownChat() const { return std::nullopt; }
  virtual std::optional<SettingsPage> shownSettingsPage() const { return std::nullopt; }
};

// No window at all: the base of a part of the interface that serves only
// some windows and overrides just those; every other window is absent.
class NoWindows : public WindowsPort {
 public:
  bool exists(WindowKind) const override { return false; }
  bool visible(WindowKind) const override { return false; }
  void showMain(std::optional<MainPage>, bool) override {}
  std::optional<std::string> selectedAgent() override { return std::nullopt; }
  void selectAgent(const std::string&) override {}
  void closeAgent(const EngineHandleSummary&) override {}
  void selectScheduled(const std::string&) override {}
  void reloadMain() override {}
  void showMessages() override {}
  void openChat(const ChatKey&) override {}
  void reloadMessages() override {}
  void showSettings(std::optional<SettingsPage>) override {}
  void reloadSettings() override {}
  void settingsUpdatesChanged() override {}
  void showHandOver(const std::vector<ChatKey>&, const std::vector<std::string>&) override {}
};

// Scheduled sends: the wake keeper and the notices about changed sends.
class ScheduledPort {
 public:
  virtual ~ScheduledPort() = default;
  virtual void plan() = 0;
  // Stops the keeper and clears the wake helper's wakes, waiting at most 3
  // seconds; `done` runs after.
  virtual void stop(std::function<void()> done) = 0;
  // Remembers the states of all sends and posts notices about the changed
  // ones when notices are on.
  virtual void notice(const std::vector<ScheduledItem>& items) = 0;
};

class NotifierPort {
 public:
  virtual ~NotifierPort() = default;
  // `cancel` for a notice's "Cancel Send", `open` when a notice is opened.
  virtual void install(std::function<void(std::string)> cancel,
                       std::function<void(std::optional<std::string>)> open) = 0;
  virtual void post(const std::string& title, const std::string& body,
                    std::optional<std::string> scheduled, bool cancellable) = 0;
};

class UpdatesPort {
 public:
  virtual ~UpdatesPort() = default;
  virtual void checkNow() = 0;
  virtual std::optional<std::string> offered() const = 0;
  virtual void setBlocker(std::function<std::optional<std::string>()> blocker) = 0;
  virtual void setOnChange(std::function<void()> onChange) = 0;
  virtual void launched() = 0;
};

// A menu entry as data; the widgets turn it into a real menu.
struct MenuItem {
  enum class Kind { action, separator, standard };
  Kind kind = Kind::action;
  std::string title;
  // A key used with Ctrl ("n", ","); an upper-case letter also needs Shift.
  std::string key;
  std::function<void()> run;
  // For standard items: "about", "quit", "close", "undo", "redo",
  // "cut", "copy", "paste", "selectAll", "minimize".
  std::string standard;

  static MenuItem separator() { return {Kind::separator, {}, {}, {}, {}}; }
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The application object.
class ApplicationPort {
 public:
  virtual ~ApplicationPort() = default;
  virtual void applyAppearance(AppearanceChoice choice) = 0;
  virtual void setMainMenu(std::vector<Menu> menus) = 0;
  virtual void setPolicy(ActivationPolicy policy) = 0;
  // Called after a window closed or took the focus, once that has happened.
  virtual void setWindowsChanged(std::function<void()> changed) = 0;
  // Starts the orderly quit.
  virtual void terminate() = 0;
};

}  // namespace parlorix
