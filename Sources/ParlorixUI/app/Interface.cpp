#include "ParlorixUI/app/Interface.hpp"

#include <QApplication>
#include <QEvent>

#include <syslog.h>
#include <atomic>

#include "ParlorixUI/app/JsonDefaults.hpp"
#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/QtMainEngine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/app/QtSettingsEngine.hpp"
#include "ParlorixUI/app/QtWindows.hpp"
#include "ParlorixUI/app/SettingsWindowHost.hpp"
#include "ParlorixUI/model/AppController.hpp"
#include "ParlorixUI/widgets/Alerts.hpp"
#include "ParlorixUI/widgets/Style.hpp"
#include "ParlorixUI/widgets/TrayPanel.hpp"

namespace parlorix::Interface {

namespace {

std::atomic<bool> running{false};

class PaletteWatcher final : public QObject {
 public:
  explicit PaletteWatcher(std::function<void()> changed) : changed_(std::move(changed)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

bool present(const Environment& environment, const char* name) {
  auto it = environment.find(name);
  return it != environment.end() && !it->second.empty();
}

// What the main window's pages ask of the application.
void perform(const MainModel::Act& act, AppController& controller, WindowsPort& windows,
             ApprovalQueue& approvals, EnginePort& engine) {
  using Kind = MainModel::Act::Kind;
  switch (act.kind) {
    case Kind::handOver:
      controller.showHandOver(act.chats);
      break;
    case Kind::messages:
      windows.showMessages();
      if (!act.chats.empty()) windows.openChat(act.chats.front());
      break;
    case Kind::settings:
      windows.showSettings(std::nullopt);
      break;
    case Kind::integrations:
      windows.showSettings(SettingsPage::integrations);
      break;
    case Kind::showPrompt:
      approvals.showCurrent();
      break;
    case Kind::stopAll:
    case Kind::resume:
      engine.setPaused(act.kind == Kind::stopAll, [] {});
      break;
  }
}

}  // namespace

bool wanted(const Environment& development, const Environment& process) {
  if (development.count("PARLORIX_HEADLESS")) return false;
  return present(process, "DISPLAY") || present(process, "WAYLAND_DISPLAY");
}

void end(int status) {
  if (!running.load()) return;
  QMetaObject::invokeMethod(
      qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

int run(int argc, char** argv, std::shared_ptr<Engine> engine,
        std::function<void(std::function<void()>)> shutdown,
        std::optional<std::filesystem::path> developmentHome) {
  // Wayland lets no client place its own windows, and the tray panel must
  // sit beside its icon: use X11 (directly or through XWayland) when it is
  // there and the person chose nothing else.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Parlorix"));
  QApplication::setOrganizationName(QStringLiteral("Parlorix"));
  // The tray and the panel are the application; closing a window ends
  // nothing.
  QApplication::setQuitOnLastWindowClosed(false);
  running = true;

  JsonDefaults defaults(JsonDefaults::standardFile(developmentHome));
  QtEnginePort enginePort(engine);
  NoApprovalCards approvals;
  QtAlerts alerts;
  QtTimers timers;
  MainThread thread;

  bool quitting = false;
  std::unique_ptr<AppController> controller;
  QtApplication application([&] {
    if (quitting) return;
    quitting = true;
    controller->applicationShouldTerminate([shutdown] { shutdown([] { end(0); }); });
  });

  QtWindows windows;
  AppController::Ports ports{enginePort, approvals, alerts, application, defaults, thread.queue()};
  ports.windows = &windows;
  controller = std::make_unique<AppController>(ports);
  QtMainEnginePort mainEngine(engine);
  MainWindowHost mainWindow(
      {controller->model(), mainEngine, alerts, timers, defaults,
       [&](MainModel::Act act) { perform(act, *controller, windows, approvals, enginePort); }});
  windows.setMain(&mainWindow);
  QtSettingsEnginePort settingsEngine(engine);
  AppController* owner = controller.get();
  SettingsWindowHost settingsWindow(
      {controller->model(), settingsEngine, alerts, defaults, controller->presence(),
       [owner](AppearanceChoice choice) { owner->setAppearance(choice); },
       [owner](std::string id) { owner->showAgent(id); }});
  windows.setSettings(&settingsWindow);

  // Made even while no tray host runs: one that starts later (a panel
  // that comes up after the application at login) still gets the icon.
  StatusMenu* menu = nullptr;
  auto tray = std::make_unique<QtTray>([&menu] {
    if (menu) menu->toggle();
  });
  bool trayHost = QtTray::available();
  controller->install([&](EngineModel& model,
                          std::function<void(MenuAction)> perform) -> std::unique_ptr<StatusMenu> {
    auto made = std::make_unique<StatusMenu>(
        model, approvals, *tray,
        [](PanelState& state, std::function<void(MenuAction)> act,
           std::function<void()> dismissed) -> std::unique_ptr<PanelHost> {
          return std::make_unique<MenuPanel>(state, std::move(act), std::move(dismissed));
        },
        timers, [] { return std::chrono::system_clock::now(); }, std::move(perform),
        Presences::current(defaults) != Presence::dock);
    menu = made.get();
    return made;
  });
  // "Match Linux" follows the desktop when its palette changes.
  PaletteWatcher palette([&controller] { controller->applyAppearance(); });
  if (!trayHost) {
    // Without a tray the main window is the way in.
    syslog(LOG_INFO, "[interface] No system tray is available; the main window is the way in.");
    controller->showMain();
  }

  int status = QApplication::exec();
  running = false;
  windows.setMain(nullptr);
  windows.setSettings(nullptr);
  controller.reset();
  return status;
}

}  // namespace parlorix::Interface
