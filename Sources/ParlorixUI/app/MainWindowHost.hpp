// Owns the main window and its model: made on first use, kept until the
// application ends, so closing only hides it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/MainModel.hpp"

namespace parlorix {

class MainWindow;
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
  };
  explicit MainWindowHost(Ports ports);
  ~MainWindowHost();

  bool exists() const { return window_ != nullptr; }
  bool visible() const;
  void show(std::optional<MainModel::Page> page, bool linking);
  std::optional<std::string> selectedAgent() const;
  // Another agent chat: its chats are forgotten before the reload.
  void selectAgent(const std::string& id);
  void closeAgent(const EngineHandleSummary& handle);
  void reload();

 private:
  MainWindow& window();

  Ports ports_;
  std::unique_ptr<MainModel> model_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace parlorix
