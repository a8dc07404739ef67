// The ports of the linking view, the agent ID window and the integrations
// over the real engine, the desktop clipboard and the running processes.
#pragma once

#include <QObject>

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/HandOver.hpp"
#include "ParlorixUI/model/Integrations.hpp"
#include "ParlorixUI/model/Linking.hpp"

namespace parlorix {

class QtPairingPort final : public PairingPort {
 public:
  explicit QtPairingPort(std::shared_ptr<Engine> engine);
  void startPairing(std::optional<std::string> phone,
                    std::function<void(std::exception_ptr)> done) override;
  void cancelPairing() override;
  void dismissPairing() override;

 private:
  std::shared_ptr<Engine> engine_;
  MainThread thread_;
  MainQueue main_;
};

class QtHandOverPort final : public HandOverPort {
 public:
  explicit QtHandOverPort(std::shared_ptr<Engine> engine);
  void personChats(
      const std::string& account,
      std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)> done) override;
  void idleLimit(std::function<void(IdleLimit)> done) override;
  void handOver(std::optional<std::string> purpose, std::optional<std::vector<ChatKey>> limitedTo,
                std::function<void(std::string, std::exception_ptr)> done) override;

 private:
  std::shared_ptr<Engine> engine_;
  MainThread thread_;
  MainQueue main_;
};

// The desktop's clipboard (and, on X11, its selection).
class QtClipboard final : public Clipboard {
 public:
  void setText(const std::string& text) override;
};

// The AI apps that rewrite their settings when they quit, found among this
// user's processes by their executable's name.
class ProcessRunningApps final : public RunningApps {
 public:
  std::unique_ptr<RunningApp> find(const std::string& identifier) override;
  // The executable names an app identifier stands for on this desktop.
  static std::vector<std::string> executables(const std::string& identifier);
};

}  // namespace parlorix
