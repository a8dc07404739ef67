// Owns the Settings window: made on first use, kept until the application
// ends, so closing only hides it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixUI/model/SettingsModel.hpp"

namespace parlorix {

class Integrations;
class PresenceSetting;
class SettingsWindow;

class SettingsWindowHost {
 public:
  struct Ports {
    EngineModel& engineModel;
    SettingsEnginePort& engine;
    Alerts& alerts;
    Defaults& defaults;
    PresenceSetting& presence;
    std::function<void(AppearanceChoice)> storeAndApplyAppearance;
    std::function<void(std::string)> showAgent;
    WakePort* wake = nullptr;
    // The AI apps on the Integrations page; absent, the page stays empty.
    Integrations* integrations = nullptr;
    // The self-updater; absent, the Updates page says this copy does not
    // update itself.
    SettingsUpdatesPort* updates = nullptr;
  };
  explicit SettingsWindowHost(Ports ports);
  ~SettingsWindowHost();

  bool exists() const { return window_ != nullptr; }
  bool visible() const;
  void show(std::optional<SettingsPage> page);
  // The page of the open window; none while it is not open.
  std::optional<SettingsPage> shownPage() const;
  void reload();
  void updatesChanged();

 private:
  SettingsWindow& window();

  Ports ports_;
  std::unique_ptr<SettingsWindow> window_;
};

}  // namespace parlorix
