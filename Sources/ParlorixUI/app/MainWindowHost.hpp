// Owns the main window and its model: made on first use, kept until the
// application ends, so closing only hides it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/MainModel.hpp"
#include "ParlorixUI/model/ScheduledModel.hpp"

class QWidget;

namespace parlorix {

class LinkingModel;
class LinkingView;
class MainWindow;
class PairingPort;
class Timers;

class MainWindowHost {
 public:
  struct Ports {
    EngineModel& engineModel;
    MainEnginePort& engine;
    Alerts& alerts;
    Timers& timers;
    Defaults& defaults;
    std::function<void(MainModel::Act)> act;
    // The Schedule page reads and changes the outbox through the engine.
    EnginePort& scheduledEngine;
    Clock now = [] { return std::chrono::system_clock::now(); };
    // Linking a phone happens in the window's linking view; absent, its
    // place stays empty.
    PairingPort* pairing = nullptr;
  };
  explicit MainWindowHost(Ports ports);
  ~MainWindowHost();

  // Gives the window, once made, the application's menu bar; unset, it has
  // none.
  std::function<void(QWidget&)> menuBar;

  bool exists() const { return window_ != nullptr; }
  bool visible() const;
  void show(std::optional<MainModel::Page> page, bool linking);
  // The window on the taskbar, minimized; once the window that just closed
  // has finished closing.
  void keepMinimized();
  std::optional<std::string> selectedAgent() const;
  // Another agent chat: its chats are forgotten before the reload.
  void selectAgent(const std::string& id);
  void closeAgent(const EngineHandleSummary& handle);
  void reload();
  // The Schedule page's selection; the page shows it once it is listed.
  void selectScheduled(const std::string& id);

  // Made with the window; tests read them.
  MainModel* model() const { return model_.get(); }
  ScheduledModel* scheduled() const { return scheduled_ ? &scheduled_->model : nullptr; }
  MainWindow* made() const { return window_.get(); }

 private:
  // The main model's side of the Schedule page's model; its changes reach
  // the sidebar as well as the page's view.
  struct Schedule final : ScheduledPage {
    Schedule(EnginePort& engine, Alerts& alerts, Clock now)
        : model(engine, alerts, std::move(now)) {}
    void setShown(bool shown) override { model.shown = shown; }
    void reload() override { model.reload(); }
    std::size_t waitingCount() const override { return model.waiting().size(); }
    ScheduledModel model;
  };
  MainWindow& window();

  QWidget* linkingView(std::function<void()> done);

  Ports ports_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // One model per view the window made: a view being replaced is deleted
  // later and still holds its own.
  std::vector<std::unique_ptr<LinkingModel>> linking_;
  LinkingView* linkingView_ = nullptr;
  std::unique_ptr<Schedule> scheduled_;
  std::unique_ptr<MainModel> model_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace parlorix
