// The windows the controller opens, as far as this build has them: the
// "Generate New Agent ID" window, and in windows of their own the
// phone-linking view (where the main window would show it) and the AI apps
// (the Settings window's Integrations page). The main window's pages,
// Messages and the other Settings pages come with their own parts; until
// then asking for them does nothing.
#pragma once

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPersonPorts.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

class HandOverWindow;
class IntegrationsPane;
class LinkingModel;
class LinkingView;
class EngineModel;

class InterfaceWindows final : public WindowsPort {
 public:
  // `helper` is the bridge helper's path when it is an executable file.
  InterfaceWindows(std::shared_ptr<Engine> engine, Alerts& alerts, Timers& timers, MainQueue main,
                   std::optional<std::string> helper);
  // Beside the running application, in its Helpers folder, when there.
  static std::optional<std::string> installedHelper();
  ~InterfaceWindows() override;

  // The linking view follows this model's snapshots.
  void attach(EngineModel& model);

  bool exists(WindowKind window) const override;
  bool visible(WindowKind window) const override;
  void showMain(std::optional<MainPage> page, bool linking) override;
  std::optional<std::string> selectedAgent() override { return std::nullopt; }
  void selectAgent(const std::string&) override {}
  void closeAgent(const EngineHandleSummary&) override {}
  void selectScheduled(const std::string&) override {}
  void reloadMain() override;
  void showMessages() override {}
  void openChat(const ChatKey&) override {}
  void reloadMessages() override {}
  void showSettings(std::optional<SettingsPage> page) override;
  void reloadSettings() override {}
  void settingsUpdatesChanged() override {}
  void showHandOver(const std::vector<ChatKey>& chats,
                    const std::vector<std::string>& accounts) override;

 private:
  QtHandOverPort handOverPort_;
  QtPairingPort pairingPort_;
  QtClipboard clipboard_;
  std::unique_ptr<HandOverWindow> handOver_;
  EngineModel* model_ = nullptr;
  std::unique_ptr<LinkingModel> linking_;
  std::unique_ptr<QWidget> linkingWindow_;
  LinkingView* linkingView_ = nullptr;
  ThreadHelperRunner runner_;
  ProcessRunningApps apps_;
  Integrations integrations_;
  std::unique_ptr<QWidget> integrationsWindow_;
};

}  // namespace parlorix
