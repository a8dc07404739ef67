// The application's menus as a person on Linux reaches them: the tray
// icon's own menu, and the menu bar of the main window over the
// controller's menus, with their shortcuts, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

#include "Framewright/Titlebar.hpp"
#include "MainFakes.hpp"
#include "MessagesFakes.hpp"
#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/AppController.hpp"
#include "ParlorixUI/widgets/MainWindow.hpp"
#include "ParlorixUI/widgets/MessagesWindow.hpp"
#include "ParlorixUI/widgets/Style.hpp"
#include "ParlorixUI/widgets/TrayPanel.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;

// The controller over fakes, its status menu on a real tray icon and its
// menus in a real application object.
struct Application : ::testing::Test {
  // The fakes stand above controller because members are destroyed in reverse order: the
  // controller goes first, while the ports it was built from still exist. A new fake that goes
  // into the ports belongs up here as well.
  FakeEngine engine;
  FakeMain main;
  FakeApprovals approvals;
  FakeAlerts alerts;
  MemoryDefaults defaults;
  FakeWindows windows;
  FakeUpdates updates;
  FakeTimers timers;
  int quits = 0;
  int toggles = 0;
  std::vector<std::string> standards;
  // Quitting only counts, so a test can trigger Quit Parlorix and still go on to check what
  // happened.
  QtApplication application{[this] { ++quits; }};
  // The second callback records the name of a standard item that the tray passes on: About
  // Parlorix leaves "about" in standards.
  QtTray tray{[this] { ++toggles; },
              [this](const std::string& which) { standards.push_back(which); }};
  std::unique_ptr<AppController> controller;

  void SetUp() override {
    // Ports is filled by position. The nullptr entries hold the places of ports these tests do
    // without, and &windows and &updates are only right as long as they keep their places around
    // them.
    AppController::Ports ports{engine,      approvals, alerts,  application, defaults,
                               main.port(), &windows,  nullptr, nullptr,     &updates};
    controller = std::make_unique<AppController>(ports);
    // This is the last step of the setup: the tests read tray.menu() and call addMenuBar()
    // straight away, relying on both menus having been filled here.
    controller->install(fakeStatusMenu(approvals, tray, timers, true));
  }
};

// Compares the whole text, so a title in the menu bar needs its ampersand ("&View") and an item
// its ellipsis character. The first match wins, and nullptr means that no action has this title.
QAction* titled(const QList<QAction*>& actions, const QString& title) {
  for (QAction* action : actions)
    if (action->text() == title) return action;
  return nullptr;
}

TEST_F(Application, TheTrayIconsMenuReachesTheApplication) {
  QMenu* menu = tray.menu();
  ASSERT_NE(menu, nullptr) << "the tray icon has no menu for its secondary button";
  QStringList titles;
  // Separators are written as a dash, so the comparison below checks where the groups divide as
  // well as the titles and their order.
  for (QAction* action : menu->actions())
    titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
  EXPECT_EQ(titles, (QStringList{"Open Parlorix", "—", "Settings…", "Check for Updates…",
                                 "About Parlorix", "—", "Quit Parlorix"}));
  // The icon has its menu from the start, so a tray host sees one when the
  // icon appears; new items replace the old ones in that same menu.
  EXPECT_EQ(tray.icon().contextMenu(), menu);
  // This tray gets no second callback and no controller installs anything on it, which shows that
  // the context menu comes with the tray itself.
  QtTray fresh([] {});
  EXPECT_EQ(fresh.icon().contextMenu(), fresh.menu());
  // Setting the menu a second time has to leave the same QMenu with seven actions, five titles and
  // two separators. Appending instead of replacing would give fourteen.
  tray.setMenu(controller->trayMenu());
  EXPECT_EQ(tray.menu(), menu);
  EXPECT_EQ(menu->actions().size(), 7);

  // The actions are looked up again here because setMenu() has just exchanged them; pointers taken
  // before that call must not be used.
  titled(menu->actions(), "Open Parlorix")->trigger();
  titled(menu->actions(), "Settings…")->trigger();
  titled(menu->actions(), "Check for Updates…")->trigger();
  titled(menu->actions(), "About Parlorix")->trigger();
  // Each item has its own way out: the first two reach the windows port, the update check its own
  // port, and About the tray's callback. The quit count is still 0 here, so the 1 below can only
  // come from Quit Parlorix.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"main", "settings"}));
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(standards, (std::vector<std::string>{"about"}));
  EXPECT_EQ(quits, 0);
  titled(menu->actions(), "Quit Parlorix")->trigger();
  EXPECT_EQ(quits, 1);
}

TEST_F(Application, AboutNamesTheVersionAndTheMenuHasNoHide) {
  // The application version is state of the whole process. Clearing it below tests the text
  // without a version and also keeps 1.4.2 from reaching tests that run later.
  QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
  EXPECT_TRUE(aboutText().startsWith(QStringLiteral("Parlorix 1.4.2\n")))
      << aboutText().toStdString();
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_TRUE(aboutText().startsWith(QStringLiteral("Parlorix\n")));
  // Linux has no hiding of a whole application: no such item.
  for (const auto& menu : controller->mainMenu())
    for (const auto& item : menu.items)
      EXPECT_NE(item.standard, "hide") << item.title;
}

TEST_F(Application, TheSecondaryButtonLeavesThePanelToTheMenu) {
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    int toggles;
  };
  // Trigger and MiddleClick each toggle the panel once. Context has to leave it alone, because the
  // same click opens the icon's menu, and DoubleClick adds no toggle of its own.
  const Case cases[] = {{QSystemTrayIcon::Trigger, 1},
                        {QSystemTrayIcon::MiddleClick, 1},
                        {QSystemTrayIcon::Context, 0},
                        {QSystemTrayIcon::DoubleClick, 0}};
  for (const auto& c : cases) {
    toggles = 0;
    // Emitting the signal by hand replaces a real click, so the test needs no system tray on the
    // machine.
    emit tray.icon().activated(c.reason);
    EXPECT_EQ(toggles, c.toggles) << int(c.reason);
  }
}

// A window with the application's bar, shown and active.
struct BarWindow {
  QWidget window;
  QMenuBar* bar = nullptr;
  explicit BarWindow(QtApplication& application) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QWidget);
    application.addMenuBar(window);
    // The bar is found among the window's children, so the window owns it and deletes it; this
    // pointer is only for looking. It stays null when no bar was added, which the tests check
    // before using it.
    bar = window.findChild<QMenuBar*>();
    window.resize(480, 200);
    window.show();
  }
  // Qt matches window shortcuts against the active window, so tests that press keys call this
  // first. A failing ASSERT leaves only this method, not the test that called it.
  void activate() {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Adds the ampersand to the menu's title only: item("View", "Agents") looks for "&View" in the
  // bar and then for "Agents" in its menu. A missing menu or item both give nullptr.
  QAction* item(const QString& menu, const QString& title) const {
    QAction* top = titled(bar->actions(), "&" + menu);
    if (!top || !top->menu()) return nullptr;
    return titled(top->menu()->actions(), title);
  }
};

TEST_F(Application, TheMenuBarOffersEveryItemWithItsShortcut) {
  BarWindow w(application);
  ASSERT_NE(w.bar, nullptr);
  QStringList menus;
  for (QAction* action : w.bar->actions())
    menus << action->text();
  EXPECT_EQ(menus, (QStringList{"&Parlorix", "&File", "&Edit", "&View", "&Window"}));

  struct Item {
    const char* menu;
    const char* title;
    const char* keys;
  };
  const Item items[] = {{"Parlorix", "About Parlorix", ""},
                        {"Parlorix", "Check for Updates…", ""},
                        {"Parlorix", "Settings…", "Ctrl+,"},
                        {"Parlorix", "Stop All Agents", "Ctrl+."},
                        {"Parlorix", "Quit Parlorix", "Ctrl+Q"},
                        {"File", "Generate New Agent ID…", "Ctrl+N"},
                        {"File", "Close Window", "Ctrl+W"},
                        {"Edit", "Redo", "Ctrl+Shift+Z"},
                        {"View", "Agents", "Ctrl+1"},
                        {"View", "Activity", "Ctrl+4"},
                        {"Window", "Minimize", "Ctrl+M"}};
  for (const auto& i : items) {
    QAction* action = w.item(i.menu, i.title);
    ASSERT_NE(action, nullptr) << i.menu << " › " << i.title;
    // Comparing parsed key sequences instead of strings keeps the check independent of how Qt
    // spells a shortcut on the platform.
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromUtf8(i.keys))) << i.title;
  }

  // The bar's items end in the same counters as the tray's, so both menus are held to the same
  // behaviour.
  w.item("Parlorix", "Check for Updates…")->trigger();
  EXPECT_EQ(updates.checks, 1);
  w.item("Parlorix", "Quit Parlorix")->trigger();
  EXPECT_EQ(quits, 1);
  saveScreenshots(w.window, "menu-bar");
}

TEST_F(Application, TheMenuBarFollowsTheTheme) {
  BarWindow w(application);
  auto* bar = w.window.findChild<QMenuBar*>();
  ASSERT_TRUE(bar);
  // The theme changes after the bar was made, so a bar that took its colours only once would fail
  // in one of the two rounds. Style is shared by the whole process; ending on false leaves the
  // light theme for later tests.
  for (bool dark : {true, false}) {
    Style::setDark(dark);
    QImage drawn = bar->grab().toImage();
    // Samples near the right edge, past the last title, to hit background and not a letter: in an
    // image 480 pixels wide x is 478.
    QColor corner = drawn.pixelColor(drawn.width() - 2, drawn.height() / 2);
    // Lightness runs from 0 to 255. A difference below 40 leaves room for shading by the widget
    // style but still tells dark from light; the palette checks that follow are exact.
    EXPECT_LT(std::abs(corner.lightness() - Style::color(ColorRole::window).lightness()), 40)
        << dark << " " << corner.name().toStdString();
    EXPECT_EQ(bar->palette().color(QPalette::Window), Style::color(ColorRole::window)) << dark;
    EXPECT_EQ(bar->palette().color(QPalette::ButtonText), Style::color(ColorRole::text)) << dark;
  }
}

TEST_F(Application, AltAndATitlesLetterOpenItsMenu) {
  BarWindow w(application);
  w.activate();
  QMenu* view = titled(w.bar->actions(), "&View")->menu();
  ASSERT_NE(view, nullptr);
  // The key goes to the window and not to the bar, so the letter has to work wherever the focus is
  // inside the window.
  QTest::keyClick(&w.window, Qt::Key_V, Qt::AltModifier);
  EXPECT_TRUE(view->isVisible());
  // An open popup takes the keyboard, so it is closed before the window under it is destroyed.
  view->close();
}

TEST_F(Application, ShortcutsRunOnceWithTwoWindowsOpen) {
  // Both windows carry the same shortcuts. Qt treats one key sequence that matches two shortcuts
  // at once as ambiguous and triggers neither, so the bars have to keep theirs to their own
  // window.
  BarWindow first(application);
  BarWindow second(application);
  second.activate();
  QTest::keyClick(&second.window, Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(&second.window, Qt::Key_Comma, Qt::ControlModifier);
  // Exactly one entry for each key: a shortcut run by both windows would log twice, an ambiguous
  // one not at all. Ctrl+1 arrives as page 0, since pages count from zero.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"main page 0", "settings"}));
  first.activate();
  QTest::keyClick(&first.window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
}

TEST(MenuBar, TheHostedMainWindowCarriesTheApplicationsMenus) {
  MainWorld world;
  FakeTimers timers;
  MemoryDefaults defaults;
  int quits = 0;
  QtApplication application([&] { ++quits; });
  int checks = 0;
  // An action item brings its own function, while a standard item brings a name in the last field
  // and leaves the function empty. The application has to turn "quit" into its quit callback.
  application.setMainMenu(
      {{"Parlorix",
        {{MenuItem::Kind::action, "Check for Updates…", "", [&] { ++checks; }, {}},
         {MenuItem::Kind::standard, "Quit Parlorix", "q", {}, "quit"}}}});
  MainWindowHost host({world.engineModel, world.person, world.alerts, timers, defaults,
                       [](MainModel::Act) {}, world.engine, [&world] { return world.clock; },
                       nullptr});
  // The hook is set before show(), because the window returned by made() afterwards is expected to
  // have its bar already.
  host.menuBar = [&application](QWidget& window) { application.addMenuBar(window); };
  host.show(std::nullopt, false);
  ASSERT_NE(host.made(), nullptr);
  auto* bar = host.made()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr) << "the main window shows no menu bar";
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions().front()->text(), "&Parlorix");
  auto items = bar->actions().front()->menu()->actions();
  titled(items, "Check for Updates…")->trigger();
  titled(items, "Quit Parlorix")->trigger();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(quits, 1);
  // The bar stands above the window's title band.
  EXPECT_EQ(bar->geometry().top(), 0);
  saveScreenshots(*host.made(), "main-menu-bar");
  host.made()->hide();
}

// The messages window keeps the desktop's frame and buttons; the
// application's bar stands above its own band of chat controls.
TEST(MenuBar, TheMessagesWindowKeepsTheDesktopsFrameUnderItsMenus) {
  FakeEngine engine;
  FakeMain main;
  EngineModel engineModel{engine, main.port()};
  EngineSnapshot snapshot;
  snapshot.isRunning = true;
  snapshot.accounts = {accountStatus("+1")};
  // The snapshot is applied before the window is built, so the window starts out with a running
  // engine and one account.
  engineModel.apply(snapshot);
  FakePersonSide person;
  FakeMessagesDesktop desktop;
  MemoryDefaults defaults;
  ChatsWindow window({engineModel,
                      person,
                      desktop,
                      defaults,
                      [] { return at(0); },
                      [](std::vector<ChatKey>) {},
                      [] {},
                      {}});
  QtApplication application([] {});
  application.setMainMenu(
      {{"Parlorix", {{MenuItem::Kind::standard, "About Parlorix", "", {}, "about"}}},
       {"File", {{MenuItem::Kind::standard, "Close Window", "w", {}, "close"}}}});
  application.addMenuBar(window);
  window.show(false);
  // Positions are settled only when the pending layout events have run; the geometry checks below
  // depend on this.
  QApplication::processEvents();

  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Messages"));
  auto* bar = window.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  auto* band = window.findChild<framewright::Titlebar*>();
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(bar->geometry().top(), 0);
  // QRect::bottom() is top + height - 1: a bar 24 high at 0 ends at 23, and a band starting at 24
  // passes.
  EXPECT_GE(band->geometry().top(), bar->geometry().bottom());
  EXPECT_EQ(band->metrics().leadingInset, 16);
  saveScreenshots(window, "messages-menu-bar");
  window.hide();
}

}  // namespace
}  // namespace parlorix
