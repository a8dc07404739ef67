// The "Generate New Agent ID" window, and what the main window's linking
// view and the settings window's AI apps work with: the engine's pairing
// and the AI apps found on this computer.
#pragma once

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPersonPorts.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

class HandOverWindow;

class InterfaceWindows final : public NoWindows {
 public:
  // `helper` is the bridge helper's path when it is an executable file.
  InterfaceWindows(std::shared_ptr<Engine> engine, Alerts& alerts, Timers& timers, MainQueue main,
                   std::optional<std::string> helper);
  // Beside the running application, in its Helpers folder, when there.
  static std::optional<std::string> installedHelper();
  ~InterfaceWindows() override;

  PairingPort& pairing() { return pairingPort_; }
  Integrations& integrations() { return integrations_; }

  bool exists(WindowKind window) const override;
  bool visible(WindowKind window) const override;
  void showHandOver(const std::vector<ChatKey>& chats,
                    const std::vector<std::string>& accounts) override;

 private:
  QtHandOverPort handOverPort_;
  QtPairingPort pairingPort_;
  QtClipboard clipboard_;
  std::unique_ptr<HandOverWindow> handOver_;
  ThreadHelperRunner runner_;
  ProcessRunningApps apps_;
  Integrations integrations_;
};

}  // namespace parlorix
