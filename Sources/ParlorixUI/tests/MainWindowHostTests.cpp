// The main window as the application hosts it: its Schedule page reads the
// outbox through the engine, selects what the person was sent to, counts
// the waiting sends in the sidebar and opens a send's chat in the messages
// window. Pictures land in screenshots/main-host-schedule-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include "MainFakes.hpp"
#include "ParlorixUI/app/MainWindowHost.hpp"
#include "ParlorixUI/app/QtWindows.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/LinkingView.hpp"
#include "ParlorixUI/widgets/MainWindow.hpp"
#include "ParlorixUI/widgets/ScheduledPage.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;
using S = Store::ScheduledState;

ScheduledItem send(std::string id, std::string chat, double sendAt, S state) {
  return scheduledSend(std::move(id), sendAt, state, ChatKey{Account("+1"), std::move(chat)});
}

std::string scheduledCount(MainWindow& window) {
  for (const auto& row : window.shell().sidebar())
    if (row.page == MainModel::Page::scheduled) return row.count;
  return "(no row)";
}

struct NoPairing : PairingPort {
  int starts = 0;
  void startPairing(std::optional<std::string>, std::function<void(std::exception_ptr)>) override {
    ++starts;
  }
  void cancelPairing() override {}
  void dismissPairing() override {}
};

struct HostedMain : ::testing::Test {
  MainWorld world;
  FakeTimers timers;
  MemoryDefaults defaults;
  NoPairing pairing;
  std::vector<MainModel::Act> acts;
  MainWindowHost host{{world.engineModel, world.person, world.alerts, timers, defaults,
                       [this](MainModel::Act act) { acts.push_back(std::move(act)); }, world.engine,
                       [this] { return world.clock; }, &pairing}};
  QtWindows windows;

  HostedMain() { windows.setMain(&host); }
  ~HostedMain() override { windows.setMain(nullptr); }

  void answer(std::vector<ScheduledItem> items) {
    ASSERT_FALSE(world.engine.scheduledReads.empty()) << "the page did not read the outbox";
    auto read = std::move(world.engine.scheduledReads.back());
    world.engine.scheduledReads.clear();
    read(std::move(items));
    world.person.settle();
    QApplication::processEvents();
  }
};

TEST_F(HostedMain, ShowsTheSelectedSendCountsTheWaitingAndOpensItsChat) {
  windows.selectScheduled("s2");
  windows.showMain(MainModel::Page::scheduled, false);
  answer({send("s1", "a@s.whatsapp.net", 600, S::scheduled),
          send("s2", "b@s.whatsapp.net", 1200, S::scheduled),
          send("s3", "c@s.whatsapp.net", -600, S::sent)});

  ASSERT_NE(host.made(), nullptr);
  MainWindow& window = *host.made();
  EXPECT_EQ(host.scheduled()->selected(), std::optional<std::string>("s2"));
  EXPECT_EQ(scheduledCount(window), "2");
  auto* view = window.findChild<ScheduledPageView*>();
  ASSERT_NE(view, nullptr) << "the Schedule page is not the hosted view";
  EXPECT_NE(view->findChild<QWidget*>("detail"), nullptr);
  window.resize(1000, 640);
  saveScreenshots(window, "main-host-schedule");

  // A later read reaches the sidebar's count as well as the page.
  windows.reloadMain();
  answer({send("s2", "b@s.whatsapp.net", 1200, S::scheduled)});
  EXPECT_EQ(scheduledCount(window), "1");

  auto* open = view->findChild<QAbstractButton*>("showChat");
  ASSERT_NE(open, nullptr);
  open->click();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].kind, MainModel::Act::Kind::messages);
  EXPECT_EQ(acts[0].chats, (std::vector<ChatKey>{ChatKey{Account("+1"), "b@s.whatsapp.net"}}));
}

TEST_F(HostedMain, NothingIsReadWhileTheWindowIsClosed) {
  windows.selectScheduled("s1");
  windows.reloadMain();
  EXPECT_TRUE(world.engine.scheduledReads.empty());
  EXPECT_FALSE(windows.visible(WindowKind::main));
}

// Without the tray icon, the closed main window goes back on the taskbar:
// shown, minimized, once its closing is over.
TEST_F(HostedMain, KeptOnTheTaskbarTheClosedWindowComesBackMinimized) {
  windows.showMain(std::nullopt, false);
  host.made()->close();
  ASSERT_FALSE(windows.visible(WindowKind::main));
  windows.keepMainOnTaskbar();
  EXPECT_FALSE(windows.visible(WindowKind::main)) << "shown while it was still closing";
  QApplication::processEvents();
  EXPECT_TRUE(windows.visible(WindowKind::main));
  EXPECT_TRUE(host.made()->isMinimized());
}

// Linking a phone happens in the main window's own linking view; with a
// phone already linked it offers "Not Now", which goes back to the pages.
TEST_F(HostedMain, LinkingShowsTheLinkingViewInTheMainWindow) {
  windows.showMain(std::nullopt, true);
  ASSERT_TRUE(windows.visible(WindowKind::main));
  world.person.settle();
  QApplication::processEvents();
  auto* view = host.made()->findChild<LinkingView*>();
  ASSERT_NE(view, nullptr) << "the linking view is not hosted";
  ASSERT_NE(view->button(QStringLiteral("Show a QR Code")), nullptr);
  host.made()->resize(1000, 640);
  saveScreenshots(*host.made(), "main-host-linking");
  ASSERT_NE(view->button(QStringLiteral("Not Now")), nullptr);
  view->button(QStringLiteral("Not Now"))->click();
  QApplication::processEvents();
  EXPECT_FALSE(host.model()->linking());
}

// Agents' calls change the engine's snapshot all the time; the linking
// view shows only the pairing, and a snapshot that leaves it as it was
// leaves the view, and the phone number the person is typing, alone.
TEST_F(HostedMain, TheLinkingViewIsBuiltAgainOnlyWhenThePairingChanges) {
  windows.showMain(std::nullopt, true);
  world.person.settle();
  QApplication::processEvents();
  auto* view = host.made()->findChild<LinkingView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->button(QStringLiteral("Link with a phone number instead")), nullptr);
  view->button(QStringLiteral("Link with a phone number instead"))->click();
  QApplication::processEvents();
  ASSERT_NE(view->phoneField(), nullptr) << "no phone number field";
  QPointer<QLineEdit> typing = view->phoneField()->field();
  typing->setText(QStringLiteral("+34 600"));
  typing->setCursorPosition(3);

  for (int call = 1; call <= 3; ++call) {
    world.snapshot([&](EngineSnapshot& s) {
      s.working = call % 2;
      s.revision += 1;
      EngineHandleSummary agent;
      agent.id = "h1";
      agent.label = "Agent";
      agent.lastUsed = world.clock;
      s.handles = {agent};
    });
    QApplication::processEvents();
  }
  ASSERT_NE(view->phoneField(), nullptr);
  ASSERT_EQ(view->phoneField()->field(), typing.data())
      << "a snapshot without a new pairing state built the view again";
  EXPECT_EQ(typing->text(), QStringLiteral("+34 600"));
  EXPECT_EQ(typing->cursorPosition(), 3);

  // A new pairing state is shown.
  world.snapshot(
      [](EngineSnapshot& s) { s.pairing = EnginePairing{EnginePairing::Code{"ABCDEFGH"}}; });
  QApplication::processEvents();
  EXPECT_EQ(view->phoneField(), nullptr) << "the pairing code is not shown";
  EXPECT_NE(view->button(QStringLiteral("Cancel")), nullptr);
}

}  // namespace
}  // namespace parlorix
