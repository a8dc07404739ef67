// The ports of the interface's models over the real engine, Qt's timers,
// message boxes and the application object.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// Hands closures from any thread to the interface thread, where they run
// later; none runs once this object is gone, and handing one over while it
// goes is safe.
class MainThread {
 public:
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;
  MainQueue queue() const;

 private:
  struct Shared {
    std::mutex lock;
    QObject* receiver = nullptr;
  };
  QObject receiver_;
  std::shared_ptr<Shared> shared_;
};

// Every call runs on the engine's strand; its answer comes back on the
// interface thread, and not at all once the port is gone.
class QtEnginePort final : public EnginePort {
 public:
  explicit QtEnginePort(std::shared_ptr<Engine> engine);
  ~QtEnginePort() override;

  void setObserver(std::function<void(const Snapshot&)> observer) override;
  void setPaused(bool paused, std::function<void()> done) override;
  void start(std::function<void(std::exception_ptr)> done) override;
  void stop(std::function<void()> done) override;
  void personChatNames(std::set<std::string> refs,
                       std::function<void(std::map<std::string, std::string>)> done) override;
  void activity(
      std::int64_t limit, std::optional<std::string> handle,
      std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)> done) override;
  void personScheduled(bool includeFinished,
                       std::function<void(std::vector<ScheduledItem>)> done) override;
  void personScheduledRead(
      bool includeFinished,
      std::function<void(std::optional<std::vector<ScheduledItem>>)> done) override;
  void cancelScheduledAsPerson(std::string id, std::function<void(bool)> done) override;
  void sendScheduledNow(std::string id, std::function<void(bool)> done) override;

 private:
  std::shared_ptr<Engine> engine_;
  MainThread thread_;
  MainQueue main_;
};

class QtTimers final : public Timers {
 public:
  std::unique_ptr<TimerHandle> once(double seconds, std::function<void()> fire) override;
};

// The application object on this desktop. Linux taskbars list windows, not
// applications: the regular policy is what an open window already gives,
// so the policy is kept only for the windows that ask for it. There is no
// global menu either: the menus become bars of the windows that ask.
class QtApplication final : public ApplicationPort {
 public:
  explicit QtApplication(std::function<void()> quit);
  ~QtApplication() override;
  void applyAppearance(AppearanceChoice choice) override;
  void setMainMenu(std::vector<Menu> menus) override;
  void setPolicy(ActivationPolicy policy) override { policy_ = policy; }
  void setWindowsChanged(std::function<void()> changed) override;
  void terminate() override;

  ActivationPolicy policy() const { return policy_; }
  // The application's menus, for the windows that show a menu bar.
  const std::vector<Menu>& menus() const { return menus_; }
  // Linux shows an application's menus in its windows: gives the window a
  // bar of them, whose "Quit" is the person's quit (see `setPersonQuit`),
  // else the orderly quit at once.
  void addMenuBar(QWidget& window) const;
  // What the menus' "Quit" does: the controller's, which may ask first.
  void setPersonQuit(std::function<void()> quit) { personQuit_ = std::move(quit); }

 private:
  class WindowWatcher;
  std::function<void()> quit_;
  std::function<void()> personQuit_;
  std::vector<Menu> menus_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  std::unique_ptr<WindowWatcher> watcher_;
};

// The waiting approval cards while no approval center exists yet: the
// engine's person declines at once, so no card ever waits.
class NoApprovalCards final : public ApprovalQueue {
 public:
  std::vector<ApprovalRequest> waitingRequests() const override { return {}; }
  void withdrawCards(std::optional<std::string>) override {}
  void showCurrent() override {}
  void setOnChange(std::function<void()>) override {}
};

}  // namespace parlorix
