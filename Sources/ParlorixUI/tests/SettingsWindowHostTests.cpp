// The settings window as the application hosts it: the AI apps are its
// Integrations page and the Advanced page's wake row drives the wake port it
// was given. Pictures land in screenshots/settings-host-integrations-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include "ApprovalClock.hpp"
#include "HelperFakes.hpp"
#include "ParlorixUI/app/QtWindows.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/widgets/IntegrationsPane.hpp"
#include "ParlorixUI/widgets/SettingsWindow.hpp"
#include "Screenshots.hpp"
#include "SettingsFakes.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Searches Qt's top-level widgets, because the tests hold only the host and not the window it
// shows. Hidden windows are skipped, so a SettingsWindow that exists but is not on screen gives
// null, which the callers assert on.
SettingsWindow* shownSettings() {
  for (auto* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<SettingsWindow*>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

TEST(HostedSettings, TheAIAppsAreTheIntegrationsPageAndTheWakeRowIsTheApplications) {
  SettingsWorld world;
  ScriptedRunner runner;
  ManualTime time;
  Integrations integrations("/opt/Parlorix/Contents/Helpers/parlorix",
                            {runner, world.alerts, time});
  PresenceSetting presence{world.defaults, [](ActivationPolicy) {}};
  FakeWake wake;
  // Everything handed to the host is a local declared above it, so it outlives the host when the
  // test ends.
  SettingsWindowHost host({world.engineModel, world.engine, world.alerts, world.defaults, presence,
                           [](AppearanceChoice) {}, [](std::string) {}, &wake, &integrations});
  QtWindows windows;
  windows.setSettings(&host);

  windows.showSettings(SettingsPage::integrations);
  ASSERT_TRUE(windows.visible(WindowKind::settings));
  QApplication::processEvents();
  SettingsWindow* window = shownSettings();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->findChild<IntegrationsPane*>(), nullptr) << "the AI apps are not hosted";
  // The comparison is exact: opening the page may run one status query, and a second query or any
  // other command fails the test.
  EXPECT_EQ(runner.calls, (std::vector<std::string>{"mcp status"}));
  saveScreenshots(*window, "settings-host-integrations");

  // Counted only now, so refreshes made while the Integrations page was opening cannot satisfy the
  // check below. The check asks for growth and not for an exact number.
  int before = wake.refreshes;
  windows.showSettings(SettingsPage::advanced);
  QApplication::processEvents();
  EXPECT_GT(wake.refreshes, before) << "the Advanced page did not read the wake port";
  // Detaches the host while both objects still exist.
  windows.setSettings(nullptr);
}

TEST(HostedSettings, TheUpdatesPageDrivesTheApplicationsUpdater) {
  SettingsWorld world;
  PresenceSetting presence{world.defaults, [](ActivationPolicy) {}};
  // This host gets neither a wake port nor integrations (the two nulls), so the updates page has
  // to work without them.
  SettingsWindowHost host({world.engineModel, world.engine, world.alerts, world.defaults, presence,
                           [](AppearanceChoice) {}, [](std::string) {}, nullptr, nullptr,
                           &world.updates});
  host.show(SettingsPage::updates);
  QApplication::processEvents();
  SettingsWindow* window = shownSettings();
  ASSERT_NE(window, nullptr);
  // The button is found by its exact label, so a reworded label stops the test at the assertion
  // and not in a click on null.
  QAbstractButton* check = nullptr;
  for (auto* button : window->findChildren<QAbstractButton*>())
    if (button->text() == QStringLiteral("Check for Updates Now")) check = button;
  ASSERT_NE(check, nullptr) << "the page does not offer a check";
  check->click();
  EXPECT_EQ(world.updates.checks, 1);
  // With no page named, the host must stay on the page it showed last, here Updates.
  host.show(std::nullopt);
  EXPECT_EQ(host.shownPage(), SettingsPage::updates);
}

}  // namespace
}  // namespace parlorix
