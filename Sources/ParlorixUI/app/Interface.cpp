#include "ParlorixUI/app/Interface.hpp"

#include <QApplication>
#include <QPointer>

#include <syslog.h>
#include <atomic>

#include "ParlorixUI/app/DesktopNotifier.hpp"
#include "ParlorixUI/app/JsonDefaults.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/app/TestPerson.hpp"
#include "ParlorixUI/model/AppController.hpp"
#include "ParlorixUI/widgets/ApprovalCardView.hpp"
#include "ParlorixUI/widgets/Style.hpp"
#include "ParlorixUI/widgets/TrayPanel.hpp"

namespace parlorix::Interface {

namespace {

std::atomic<bool> running{false};

bool present(const Environment& environment, const char* name) {
  auto it = environment.find(name);
  return it != environment.end() && !it->second.empty();
}

}  // namespace

bool wanted(const Environment& development, const Environment& process) {
  if (development.count("PARLORIX_HEADLESS")) return false;
  // The test person answers cards on an offscreen desktop.
  if (TestPerson::fromEnvironment(development)) return true;
  return present(process, "DISPLAY") || present(process, "WAYLAND_DISPLAY");
}

void end(int status) {
  if (!running.load()) return;
  QMetaObject::invokeMethod(
      qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

int run(int argc, char** argv, std::shared_ptr<Engine> engine,
        std::function<void(std::function<void()>)> shutdown,
        std::optional<std::filesystem::path> developmentHome, InterfacePerson* person) {
  auto testPerson = TestPerson::fromEnvironment(DevelopmentEnvironment::current());
  if (testPerson && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
  QtAlerts alerts;
  QtTimers timers;
  QObject context;
  CardPanelMaker cardWindows = [](ApprovalCard& card) {
    return std::make_unique<CardWindow>(card);
  };
  if (testPerson) cardWindows = TestPerson::answering(std::move(cardWindows), *testPerson, timers);
  DesktopNotifier notifier;
  ApprovalCenter approvals(ApprovalCard::Context{
      timers, [] { return std::chrono::system_clock::now(); }, &notifier, std::move(cardWindows)});
  if (person) person->attach(mainQueue(&context), approvals);

  bool quitting = false;
  std::unique_ptr<AppController> controller;
  QtApplication application([&] {
    if (quitting) return;
    quitting = true;
    controller->applicationShouldTerminate([shutdown] { shutdown([] { end(0); }); });
  });

  AppController::Ports ports{enginePort,  approvals, alerts,
                             application, defaults,  mainQueue(&context)};
  controller = std::make_unique<AppController>(ports);

  std::unique_ptr<QtTray> tray;
  StatusMenu* menu = nullptr;
  bool trayHost = QtTray::available();
  if (trayHost) {
    tray = std::make_unique<QtTray>([&menu] {
      if (menu) menu->toggle();
    });
  }
  controller->install([&](EngineModel& model,
                          std::function<void(MenuAction)> perform) -> std::unique_ptr<StatusMenu> {
    if (!tray) return nullptr;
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
  if (!trayHost) {
    // Without a tray the main window is the way in.
    syslog(LOG_INFO, "[interface] No system tray is available; the main window is the way in.");
    controller->showMain();
  }

  int status = QApplication::exec();
  running = false;
  if (person) person->detach();
  controller.reset();
  return status;
}

}  // namespace parlorix::Interface
