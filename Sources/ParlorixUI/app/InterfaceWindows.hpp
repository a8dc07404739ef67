// The windows the controller opens, as far as this build has them: the
// "Generate New Agent ID" window, and the phone-linking view in a window of
// its own where the main window would show it. The main window's pages,
// Messages and Settings come with their own parts; until then asking for
// them does nothing.
#pragma once

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPersonPorts.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

class HandOverWindow;
class LinkingModel;
class LinkingView;
class EngineModel;

class InterfaceWindows final : public WindowsPort {
 public:
  explicit InterfaceWindows(std::shared_ptr<Engine> engine);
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
  void showSettings(std::optional<SettingsPage>) override {}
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
};

}  // namespace parlorix
