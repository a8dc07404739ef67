// The windows the application controller opens: the main window (with its
// linking view) and the settings window (with the AI apps) are here; the
// messages window and the agent ID window are other ports'.
#pragma once

#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/SettingsWindowHost.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

class QtWindows final : public WindowsPort {
 public:
  // The main window's host needs the controller's engine model, so it is
  // handed over once the controller exists.
  void setMain(MainWindowHost* main) { main_ = main; }
  // The windows this class does not hold itself: the messages window and
  // the agent ID window.
  void setMessages(WindowsPort* messages) { messages_ = messages; }
  void setOthers(WindowsPort* others) { others_ = others; }
  void setSettings(SettingsWindowHost* settings) { settings_ = settings; }

  bool exists(WindowKind window) const override;
  bool visible(WindowKind window) const override;
  void showMain(std::optional<MainPage> page, bool linking) override;
  void keepMainOnTaskbar() override;
  std::optional<std::string> selectedAgent() override;
  void selectAgent(const std::string& id) override;
  void closeAgent(const EngineHandleSummary& handle) override;
  void selectScheduled(const std::string& id) override;
  void reloadMain() override;
  void showMessages() override;
  void openChat(const ChatKey& chat) override;
  void reloadMessages() override;
  void showSettings(std::optional<SettingsPage> page) override;
  void reloadSettings() override;
  void settingsUpdatesChanged() override;
  void showHandOver(const std::vector<ChatKey>& chats,
                    const std::vector<std::string>& accounts) override;
  std::optional<MainPage> shownMainPage() const override;
  std::optional<ChatKey> shownChat() const override;
  std::optional<SettingsPage> shownSettingsPage() const override;

 private:
  MainWindowHost* main_ = nullptr;
  SettingsWindowHost* settings_ = nullptr;
  WindowsPort* messages_ = nullptr;
  WindowsPort* others_ = nullptr;
};

}  // namespace parlorix
