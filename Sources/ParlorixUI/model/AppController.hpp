// The interface's root: follows the engine model, keeps the tray, decides
// the taskbar policy, opens the windows, builds the menus, carries out every
// panel and menu action and runs the interface's part of quitting. Lives on
// the interface thread; every closure it hands out checks that it still
// exists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "ParlorixUI/model/StatusMenu.hpp"

namespace parlorix {

class AppController {
 public:
  struct Ports {
    EnginePort& engine;
    ApprovalQueue& approvals;
    Alerts& alerts;
    ApplicationPort& application;
    Defaults& defaults;
    MainQueue main;
    // Absent until the parts that bring them exist.
    WindowsPort* windows = nullptr;
    ScheduledPort* scheduled = nullptr;
    NotifierPort* notifier = nullptr;
    UpdatesPort* updates = nullptr;
    // Paces the engine model's deliveries when present.
    Timers* timers = nullptr;
  };
  using StatusMenuMaker =
      std::function<std::unique_ptr<StatusMenu>(EngineModel&, std::function<void(MenuAction)>)>;

  explicit AppController(Ports ports);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Wires everything, once.
  void install(StatusMenuMaker makeStatusMenu);

  EngineModel& model() { return model_; }
  StatusMenu* statusMenu() { return statusMenu_.get(); }
  PresenceSetting& presence() { return presence_; }

  // Stores the person's appearance choice and applies it at once.
  void setAppearance(AppearanceChoice choice);
  // Applies the stored choice again (the desktop's palette changed).
  void applyAppearance();
  void updateActivationPolicy();
  void showMain();
  void showSettings();
  void showHandOver(const std::vector<ChatKey>& chats);
  void showScheduled(std::optional<std::string> select);
  void noticeScheduled();
  void cancelScheduled(const std::string& id);
  // Declines every waiting card, stops the scheduled-send keeper, then
  // stops the engine; `done` runs after.
  void applicationShouldTerminate(std::function<void()> done);

  void perform(const MenuAction& action);
  // The person's quit, from any menu: asked first while agents are at work
  // or a question waits for an answer, since quitting cuts the agents off
  // and declines the questions. A quit the application decides itself (an
  // update, SIGTERM) does not ask.
  void quit();
  // The question `quit` asks, or none when nothing would be lost.
  std::optional<Confirmation> quitQuestion() const;
  // The main window's requests.
  void mainAct(const MainAct& act);
  // Selects the agent chat in the main window (unless it is selected
  // already) and shows the agents page; an empty id only shows the page.
  // The Settings window asks this too.
  void showAgent(const std::string& id);
  std::vector<Menu> mainMenu();
  std::vector<MenuItem> dockMenu();
  // The tray icon's own menu: the ways in and out that the panel's rows do
  // not offer, and the way to the application menu's update check and
  // About for desktops that show no menu bar.
  std::vector<MenuItem> trayMenu();

  // The listener of the engine model.
  void engineChanged(const std::optional<EngineSnapshot>& old, const EngineSnapshot& now);

  // The least time between two engine changes shown: quick to a person's
  // eye, and a stream of agents' calls makes ten rounds of listeners a
  // second rather than one per call.
  static constexpr double enginePacingSeconds = 0.1;

  static constexpr std::string_view updateBlockedReason =
      "An agent is waiting for your answer. Answer it first; installing restarts Parlorix and "
      "would decline it.";

 private:
  // Runs `body` with the controller when it still exists.
  std::function<void()> weakly(std::function<void(AppController&)> body);
  void setPaused(bool paused);
  void start();

  Ports ports_;
  EngineModel model_;
  PresenceSetting presence_;
  std::unique_ptr<StatusMenu> statusMenu_;
  bool offeredLinking_ = false;
  bool installed_ = false;
  std::shared_ptr<AppController*> alive_;
};

}  // namespace parlorix
