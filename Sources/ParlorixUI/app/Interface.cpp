#include "ParlorixUI/app/Interface.hpp"

#include <QApplication>
#include <QEvent>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixUI/app/DesktopIdentity.hpp"
#include "ParlorixUI/app/DesktopNotifier.hpp"
#include "ParlorixUI/app/InterfaceWindows.hpp"
#include "ParlorixUI/app/JsonDefaults.hpp"
#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/QtMainEngine.hpp"
#include "ParlorixUI/app/QtMessages.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/app/QtSettingsEngine.hpp"
#include "ParlorixUI/app/QtWindows.hpp"
#include "ParlorixUI/app/ScheduledPorts.hpp"
#include "ParlorixUI/app/SelfUpdater.hpp"
#include "ParlorixUI/app/SettingsWindowHost.hpp"
#include "ParlorixUI/app/TestPerson.hpp"
#include "ParlorixUI/model/AppController.hpp"
#include "ParlorixUI/model/ScheduledNotices.hpp"
#include "ParlorixUI/model/UpdateController.hpp"
#include "ParlorixUI/model/WakeSetting.hpp"
#include "ParlorixUI/model/WindowsAcrossUpdate.hpp"
#include "ParlorixUI/widgets/Alerts.hpp"
#include "ParlorixUI/widgets/ApprovalCardView.hpp"
#include "ParlorixUI/widgets/Menus.hpp"
#include "ParlorixUI/widgets/Style.hpp"
#include "ParlorixUI/widgets/TrayPanel.hpp"
#include "ParlorixUI/widgets/WindowActivation.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

namespace parlorix::Interface {

namespace {

std::atomic<bool> running{false};

// The end of the interface's event loop: asked of a loop that runs, or kept
// until it runs. A SIGTERM that comes while the interface is still being
// built ends the engine's shutdown before the loop starts, and an end then
// dropped would leave the loop running with nothing left to end it.
std::mutex endLock;
bool looping = false;
std::optional<int> endAsked;

void exitLoop(int status) {
  QMetaObject::invokeMethod(
      qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

// A second start's request to show the main window: handed to the running
// interface, or kept until one runs.
std::mutex showLock;
std::function<void()> shower;
bool showAsked = false;
// The launcher's token of the latest second start, until its show runs.
std::optional<LaunchActivation> showToken;

// On the interface thread: the token goes to the next window raised.
void showNow() {
  std::optional<LaunchActivation> token;
  std::function<void()> show;
  {
    std::lock_guard guard(showLock);
    token = std::exchange(showToken, std::nullopt);
    show = shower;
  }
  if (token) WindowActivation::hold(std::move(*token));
  if (show) show();
}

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
  // The test person answers cards on an offscreen desktop.
  if (TestPerson::fromEnvironment(development)) return true;
  return present(process, "DISPLAY") || present(process, "WAYLAND_DISPLAY");
}

void showMain(std::optional<LaunchActivation> activation) {
  std::lock_guard guard(showLock);
  if (activation) showToken = std::move(activation);
  if (!shower) {
    showAsked = true;
    return;
  }
  QMetaObject::invokeMethod(qApp, &showNow, Qt::QueuedConnection);
}

void end(int status) {
  std::lock_guard guard(endLock);
  if (!looping) {
    endAsked = status;
    return;
  }
  exitLoop(status);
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
  DesktopIdentity::apply();
  // The tray and the panel are the application; closing a window ends
  // nothing.
  QApplication::setQuitOnLastWindowClosed(false);
  running = true;

  JsonDefaults defaults(JsonDefaults::standardFile(developmentHome));
  QtEnginePort enginePort(engine);
  QtAlerts alerts;
  QtTimers timers;
  MainThread thread;
  CardPanelMaker cardWindows = [](ApprovalCard& card) {
    return std::make_unique<CardWindow>(card);
  };
  if (testPerson) cardWindows = TestPerson::answering(std::move(cardWindows), *testPerson, timers);
  DesktopNotifier notifier;
  ApprovalCenter approvals(ApprovalCard::Context{
      timers, [] { return std::chrono::system_clock::now(); }, &notifier, std::move(cardWindows)});
  if (person) person->attach(thread.queue(), approvals);

  bool quitting = false;
  std::unique_ptr<AppController> controller;
  QtApplication application([&] {
    if (quitting) return;
    quitting = true;
    controller->applicationShouldTerminate([shutdown] { shutdown([] { end(0); }); });
  });

  // Scheduled sends: the wake helper beside this application's folder
  // (<folder>/Contents/MacOS/<program>), the keeper and the notices.
  Clock clock = [] { return std::chrono::system_clock::now(); };
  // A development build may name a registration tool of its own build
  // tree; a product always runs the root-owned one.
  SystemdWakeDaemon::Commands wakeCommands;
  const Environment development = DevelopmentEnvironment::current();
  if (present(development, "PARLORIX_WAKE_REGISTRAR"))
    wakeCommands.registrar = development.at("PARLORIX_WAKE_REGISTRAR");
  SystemdWakeDaemon wakeDaemon(
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
          .parent_path()
          .parent_path(),
      wakeCommands);
  SocketWakeLink wakeLink{engine->executor().get_inner_executor(),
                          std::string(WakeHelper::defaultSocketPath)};
  WakeController wake({wakeDaemon, wakeLink, defaults, timers, thread.queue(), clock});
  LogindHolds holds;
  ScheduledKeeper keeper(enginePort, wake, holds, timers, clock);
  ScheduledSide scheduledSide(keeper, notifier, defaults);
  // The person may have approved the helper meanwhile.
  QObject::connect(&app, &QGuiApplication::applicationStateChanged,
                   [&wake](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) wake.activated();
                   });

  // Self-update: the kit's checker over this application's settings file.
  // The controller starts the automatic checks once it has set its hooks,
  // and only an installed copy checks on its own.
  std::filesystem::path bundle = renovo::mainBundlePath();
  auto bundleInfo = renovo::BundleInfo::read(bundle);
  SelfUpdater::Parts updaterParts;
  updaterParts.configuration = Updates::configuration(std::make_shared<KitDefaults>(defaults));
  updaterParts.currentVersion = renovo::shortVersionString(bundle);
  // About names the version the updater compares against.
  QCoreApplication::setApplicationVersion(QString::fromStdString(updaterParts.currentVersion));
  updaterParts.systemVersion = renovo::SystemVersion::current();
  updaterParts.bundle = bundle;
  SelfUpdater updater(std::move(updaterParts));
  // Quitting here is the orderly quit, which goes on by itself once begun.
  updater.checker().installEnvironment.quit = [&application] {
    application.terminate();
    return true;
  };
  UpdateController updates(
      {updater, timers, alerts, clock,
       Updates::applicable(bundle.string(),
                           bundleInfo ? bundleInfo->text("CFBundleIdentifier") : std::nullopt)});

  InterfaceWindows others(engine, alerts, timers, thread.queue(),
                          InterfaceWindows::installedHelper());
  QtWindows windows;
  windows.setOthers(&others);
  AppController::Ports ports{enginePort, approvals, alerts, application, defaults, thread.queue()};
  DesktopWindows messagesWindows(engine, defaults,
                                 [&controller]() -> EngineModel& { return controller->model(); });
  messagesWindows.handOver = [&controller](std::vector<ChatKey> chats) {
    if (controller) controller->showHandOver(chats);
  };
  messagesWindows.settings = [&windows] { windows.showSettings(std::nullopt); };
  auto menuBar = [&application](QWidget& window) { application.addMenuBar(window); };
  messagesWindows.menuBar = menuBar;
  windows.setMessages(&messagesWindows);
  ports.windows = &windows;
  ports.timers = &timers;
  ports.scheduled = &scheduledSide;
  ports.notifier = &notifier;
  ports.updates = &updates;
  controller = std::make_unique<AppController>(ports);
  application.setPersonQuit([&controller] { controller->quit(); });
  QtMainEnginePort mainEngine(engine);
  MainWindowHost mainWindow(
      {controller->model(), mainEngine, alerts, timers, defaults,
       [&](MainModel::Act act) { perform(act, *controller, windows, approvals, enginePort); },
       enginePort, [] { return std::chrono::system_clock::now(); }, &others.pairing()});
  mainWindow.menuBar = menuBar;
  windows.setMain(&mainWindow);
  QtSettingsEnginePort settingsEngine(engine);
  AppController* owner = controller.get();
  WakeSetting wakeSetting(wake);
  SettingsWindowHost settingsWindow(
      {controller->model(), settingsEngine, alerts, defaults, controller->presence(),
       [owner](AppearanceChoice choice) { owner->setAppearance(choice); },
       [owner](std::string id) { owner->showAgent(id); }, &wakeSetting, &others.integrations(),
       &updates});
  windows.setSettings(&settingsWindow);

  // The windows an update's relaunch opens again, kept beside the settings.
  WindowsAcrossUpdate keptWindows(
      defaults, JsonDefaults::standardFile(developmentHome).parent_path() / "kept-windows.json",
      windows);
  updater.checker().installEnvironment.keepWindows = [&keptWindows] { keptWindows.keep(); };
  updater.checker().installEnvironment.cancelKeptWindows = [&keptWindows] { keptWindows.cancel(); };

  // Made even while no tray host runs: one that starts later (a panel
  // that comes up after the application at login) still gets the icon.
  StatusMenu* menu = nullptr;
  auto tray = std::make_unique<QtTray>(
      [&menu] {
        if (menu) menu->toggle();
      },
      standardItems([&controller] { controller->quit(); }));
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
    LogSink::write(LogSink::Level::info, "interface",
                   "No system tray is available; the main window is the way in.");
    controller->showMain();
  }

  {
    std::lock_guard guard(showLock);
    // Never once the event loop has ended: the controller goes then.
    shower = [&controller] {
      if (running && controller) controller->showMain();
    };
    if (std::exchange(showAsked, false))
      QMetaObject::invokeMethod(qApp, &showNow, Qt::QueuedConnection);
  }

  // Once the event loop runs, like every window the person opens.
  QMetaObject::invokeMethod(
      &app, [&keptWindows] { keptWindows.finishRelaunch(); }, Qt::QueuedConnection);

  // The test person links a phone by QR when the end-to-end run asks.
  std::unique_ptr<TestPerson::QRScanner> scanner;
  if (auto file = TestPerson::qrFile(DevelopmentEnvironment::current())) {
    scanner = std::make_unique<TestPerson::QRScanner>(controller->model(), others.pairing(), *file);
    QMetaObject::invokeMethod(
        &app, [&scanner] { scanner->start(); }, Qt::QueuedConnection);
  }

  {
    std::lock_guard guard(endLock);
    looping = true;
    // Posted right before the loop starts, so that nothing handles it
    // earlier, when no loop would take it.
    if (auto asked = std::exchange(endAsked, std::nullopt)) exitLoop(*asked);
  }
  int status = QApplication::exec();
  {
    std::lock_guard guard(endLock);
    looping = false;
  }
  running = false;
  {
    std::lock_guard guard(showLock);
    shower = nullptr;
  }
  scanner.reset();
  windows.setMain(nullptr);
  if (person) person->detach();
  windows.setSettings(nullptr);
  controller.reset();
  return status;
}

}  // namespace parlorix::Interface
