// The windows an update's relaunch opens again, as the application hosts
// them: the main and Settings windows open at the next launch on the pages
// they showed. Pictures land in screenshots/relaunched-{main,settings}-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "MainFakes.hpp"
#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/QtWindows.hpp"
#include "ParlorixUI/app/SettingsWindowHost.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/WindowsAcrossUpdate.hpp"
#include "ParlorixUI/widgets/MainWindow.hpp"
#include "ParlorixUI/widgets/SettingsWindow.hpp"
#include "Screenshots.hpp"
#include "SettingsFakes.hpp"

namespace parlorix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// One run of the application's windows.
struct ApplicationRun {
  // Each run builds its own engine fakes, so a second run starts without the first one's hosts or
  // window state. What passes between runs is the defaults object and the JSON file at the given
  // path.
  MainWorld mainWorld;
  SettingsWorld settingsWorld;
  FakeTimers timers;
  // Held by reference because the store belongs to the test and has to outlive a run: the second
  // run must see what the first one wrote.
  MemoryDefaults& defaults;
  PresenceSetting presence{settingsWorld.defaults, [](ActivationPolicy) {}};
  MainWindowHost main{{mainWorld.engineModel, mainWorld.person, mainWorld.alerts, timers, defaults,
                       [](MainModel::Act) {}, mainWorld.engine,
                       [this] { return mainWorld.clock; }}};
  SettingsWindowHost settings{{settingsWorld.engineModel, settingsWorld.engine,
                               settingsWorld.alerts, defaults, presence, [](AppearanceChoice) {},
                               [](std::string) {}}};
  QtWindows windows;
  explicit ApplicationRun(MemoryDefaults& d) : defaults(d) {
    windows.setMain(&main);
    windows.setSettings(&settings);
  }
  // QtWindows was handed plain pointers to the two hosts, so they are withdrawn before any member
  // is destroyed. The members then go in reverse order, windows first.
  ~ApplicationRun() {
    windows.setMain(nullptr);
    windows.setSettings(nullptr);
  }
};

TEST(KeptWindows, TheRelaunchOpensTheMainAndSettingsWindowsOnTheirPages) {
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  fs::path file =
      fs::temp_directory_path() /
      ("parlorix-kept-windows-widgets-" + std::to_string(QApplication::applicationPid()) + ".json");
  MemoryDefaults defaults;
  {
    // The inner scope ends this run, hosts included, before the second is built, as a quit would.
    ApplicationRun before(defaults);
    before.windows.showMain(MainPage::activity, false);
    before.windows.showSettings(SettingsPage::updates);
    QApplication::processEvents();
    WindowsAcrossUpdate(defaults, file, before.windows).keep();
  }
  ApplicationRun after(defaults);
  // Shows that building a run opens no main window, so the one seen further down comes from
  // finishRelaunch.
  ASSERT_FALSE(after.windows.visible(WindowKind::main));
  WindowsAcrossUpdate(defaults, file, after.windows).finishRelaunch();
  QApplication::processEvents();

  ASSERT_TRUE(after.windows.visible(WindowKind::main));
  ASSERT_TRUE(after.windows.visible(WindowKind::settings));
  EXPECT_EQ(after.windows.shownMainPage(), MainPage::activity);
  EXPECT_EQ(after.windows.shownSettingsPage(), SettingsPage::updates);
  // Nothing may be left at the path once the relaunch is finished.
  EXPECT_FALSE(fs::exists(file));
  saveScreenshots(*after.main.made(), "relaunched-main");
  // The main window is reached through its host; the Settings window is picked out of the
  // application's top-level widgets by type and visibility.
  for (auto* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<SettingsWindow*>(widget); window && window->isVisible())
      saveScreenshots(*window, "relaunched-settings");
}

}  // namespace
}  // namespace parlorix
