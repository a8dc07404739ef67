// The agent ID window over a real engine: the controller's request opens
// it, and the ID it copies is a session the engine knows.
//
// Before any Qt header: the fake service has a member that Qt's `emit`
// keyword would rewrite.
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "ParlorixEngine/Handles.hpp"
#include "ParlorixUI/app/InterfaceWindows.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/widgets/Alerts.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/HandOverView.hpp"

namespace parlorix {
namespace {

TEST(InterfaceWindows, TheAgentIDWindowMakesASessionOfTheEngine) {
  testing::EngineHarness h;
  h.whatsApp->answer("accounts", hublet::JSON::Array{});
  auto engine = h.makeEngine();
  MainThread thread;
  QtAlerts alerts;
  QtTimers timers;
  InterfaceWindows windows(engine, alerts, timers, thread.queue(), std::nullopt);
  EXPECT_FALSE(windows.exists(WindowKind::handOver));
  windows.showHandOver({}, {});
  EXPECT_TRUE(windows.exists(WindowKind::handOver));
  EXPECT_TRUE(windows.visible(WindowKind::handOver));
  EXPECT_FALSE(windows.exists(WindowKind::settings));
  windows.showSettings(std::nullopt);
  EXPECT_FALSE(windows.exists(WindowKind::settings));
  // The AI apps are the settings window's page now, not a window of this.
  windows.showSettings(SettingsPage::integrations);
  EXPECT_FALSE(windows.exists(WindowKind::settings));

  HandOverWindow* window = nullptr;
  for (auto* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<HandOverWindow*>(widget)) window = found;
  ASSERT_NE(window, nullptr);
  window->state().purpose = "Trip";
  window->view()->copyButton()->click();
  for (int i = 0; i < 3; ++i) {
    h.drain();
    QCoreApplication::processEvents();
  }
  std::string token = QGuiApplication::clipboard()->text().toStdString();
  ASSERT_TRUE(HandleToken::isWellFormed(token)) << token;
  ASSERT_EQ(engine->handles().count(HandleToken::digest(token)), 1u);
  EXPECT_EQ(engine->handles().at(HandleToken::digest(token)).purpose, "Trip");
  EXPECT_EQ(window->view()->messages().size(), 1);
}

}  // namespace
}  // namespace parlorix
