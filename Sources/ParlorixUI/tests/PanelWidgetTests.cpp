// The tray panel drawn from menu models in each of its states; the pictures
// land in screenshots/panel-<state>-{light,dark}.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "Fakes.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/PanelView.hpp"
#include "ParlorixUI/widgets/TrayPanel.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Fixed clock for the models built here, so ages come out the same on each run. Against at(1000),
// the handles of linked() stamped at(996), at(700) and at(100) are 4, 300 and 900 seconds old.
Date now() {
  return at(1000);
}

// Common starting snapshot, returned by value so that a test can change its own copy. It has one
// connected account, one still syncing, one agent used just now and two idle ones.
EngineSnapshot linked() {
  EngineSnapshot s;
  s.isRunning = true;
  s.accounts = {account("+34 600 000 000", "connected", "Ana María"),
                account("+1 555 0100", "connecting")};
  // The second account has no display name, so this number is what its row has to tell: the text
  // expected below is "Syncing history · 42%".
  s.accounts[1].historyProgress = 42;
  auto claude = handle("h1", "Claude Desktop", at(996), at(0));
  claude.client = "Claude";
  claude.limitedTo = 2;
  auto cursor = handle("h2", "Cursor · refactor", at(700), at(0));
  cursor.allowedMore = true;
  cursor.allowedChats = 3;
  auto codex = handle("h3", "Codex", at(100), at(0));
  s.handles = {claude, cursor, codex};
  return s;
}

// Three rows, newest first, at at(940), at(880) and at(820). Between them they cover a row with a
// chat, rows without one, and a refused call in the middle.
std::vector<Store::ActivityRow> activity() {
  std::vector<Store::ActivityRow> rows;
  const char* tools[] = {"parlorix_send", "parlorix_read", "parlorix_chats"};
  for (int i = 0; i < 3; ++i) {
    Store::ActivityRow r;
    r.id = i;
    r.at = at(1000 - 60 * (i + 1));
    r.agent = "Claude Desktop";
    r.tool = tools[i];
    r.chat = i == 0 ? std::optional<std::string>("Family group with a rather long name for a chat")
                    : std::nullopt;
    r.outcome = i == 1 ? "E_DENIED" : "ok";
    rows.push_back(r);
  }
  return rows;
}

// Keeps a view together with the state it draws and the actions it sends. The order of the members
// matters: the view is built from a reference to state and its callback writes to actions, so both
// must exist before it. The lambdas hold this, so an instance must stay where it was made.
struct Shown {
  PanelState state;
  std::vector<MenuAction> actions;
  PanelView view;
  explicit Shown(MenuModel model)
      : state(std::move(model)), view(state, [this](MenuAction a) { actions.push_back(a); }) {
    // Without this hook a change in the state, such as unfolding the idle chats, would not reach
    // the labels that the tests read afterwards.
    state.changed = [this] { view.rebuild(); };
    // The view is never shown by this struct, so it gets its size by hand; clicks and pictures
    // need a laid-out widget.
    view.resize(view.sizeHint());
  }
  // Collects labels at any depth and does not ask whether they are visible, so a hidden label
  // counts too.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto* label : view.findChildren<QLabel*>())
      out.push_back(label->text().toStdString());
    return out;
  }
  // Compares whole label texts, not parts of them: a label reading "2 scheduled" is not found by
  // "scheduled".
  bool shows(const std::string& text) const {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  template <class W = QWidget>
  W* named(const char* name) {
    // Gives null when no child has both this name and type W. Callers that use the result directly
    // rely on the row being there; the others assert first.
    return view.findChild<W*>(QString::fromUtf8(name));
  }
};

TEST(PanelWidget, NothingLinkedYet) {
  EngineSnapshot s;
  s.isRunning = true;
  // No account and no handle while the service runs: the pill must read "Idle", not "Off", and the
  // text for a stopped service must be absent.
  Shown shown(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  EXPECT_TRUE(shown.shows("No phone linked yet."));
  EXPECT_TRUE(shown.shows(std::string(PanelPresentation::noAgentsText)));
  EXPECT_FALSE(shown.shows(std::string(PanelPresentation::serviceStoppedText)));
  EXPECT_EQ(shown.named<Pill>("status-pill")->look().text, "Idle");
  saveScreenshots(shown.view, "panel-empty");
}

TEST(PanelWidget, WorkingWithPhonesAgentsAndRecent) {
  Shown shown(MenuModel(linked(), {}, activity(), 0, std::nullopt, now()));
  EXPECT_TRUE(shown.shows("3 agent chats · 1 working"));
  EXPECT_TRUE(shown.shows("+34 600 000 000 · Connected"));
  EXPECT_TRUE(shown.shows("Syncing history · 42%"));  // its name is its number
  EXPECT_TRUE(shown.shows("Working now"));
  EXPECT_TRUE(shown.shows("RECENT"));
  EXPECT_EQ(shown.named<Pill>("status-pill")->look().text, "Live");
  ASSERT_TRUE(shown.named("idle-toggle"));
  // The folded idle agents share one line. "Cursor · refactor" is a single label that happens to
  // contain the separator, so these are two names, h2 and h3, not three.
  EXPECT_TRUE(shown.shows("Cursor · refactor · Codex"));
  saveScreenshots(shown.view, "panel-working");

  // Unfolding the idle chats changes only the view; no action goes out.
  QTest::mouseClick(shown.named<QAbstractButton>("idle-toggle"), Qt::LeftButton);
  EXPECT_TRUE(shown.state.showIdle());
  EXPECT_TRUE(shown.actions.empty());
  // The joined line gives way to a row for each idle agent, which is why agent-h3 can be found
  // only from here on.
  EXPECT_FALSE(shown.shows("Cursor · refactor · Codex"));
  EXPECT_TRUE(shown.named("agent-h3"));
  // Either form of the mark will do: a label with the words, or an AllowedMoreMark found by its
  // type with an empty object name.
  EXPECT_TRUE(shown.shows("Allowed more") || shown.named<AllowedMoreMark>(""));
  saveScreenshots(shown.view, "panel-idle-unfolded");

  QTest::mouseClick(shown.named<QAbstractButton>("agent-h1"), Qt::LeftButton);
  QTest::mouseClick(shown.named<QAbstractButton>("stop-all"), Qt::LeftButton);
  QTest::mouseClick(shown.named<QAbstractButton>("footer-Settings…"), Qt::LeftButton);
  // Comparing the whole list checks the order and also that each click sent exactly one action,
  // with none left over from the unfolding above.
  EXPECT_EQ(shown.actions, (std::vector<MenuAction>{MenuAction::agent("h1"),
                                                    MenuAction::of(MenuAction::Kind::stopAll),
                                                    MenuAction::of(MenuAction::Kind::settings)}));
}

TEST(PanelWidget, WaitingForAnAnswerWithUpdateAndScheduled) {
  auto s = linked();
  // Two requests are open, and the first in the list, for Ana María, supplies the question shown.
  // The 2 after the empty activity becomes "2 scheduled", and the version string becomes the
  // update line.
  Shown shown(MenuModel(
      s, {request("h2", "Cursor · refactor", "Ana María"), request("h1", "Claude Desktop", "Bo")},
      {}, 2, "1.3.0", now()));
  EXPECT_TRUE(shown.shows("Send this message to Ana María?"));
  EXPECT_TRUE(shown.shows("2 questions wait for your answer"));
  EXPECT_TRUE(shown.shows("Parlorix 1.3.0 is available —"));
  EXPECT_TRUE(shown.shows("2 scheduled"));
  // An agent was active 4 seconds ago, which alone gave "Live" in the test above; an open question
  // takes precedence over that.
  EXPECT_EQ(shown.named<Pill>("status-pill")->look().text, "Waiting");
  saveScreenshots(shown.view, "panel-waiting");
  QTest::mouseClick(shown.named<QAbstractButton>("scheduled"), Qt::LeftButton);
  EXPECT_EQ(shown.actions.back(), MenuAction::of(MenuAction::Kind::scheduled));
}

TEST(PanelWidget, AgentRowsOfferShowAndCloseAndDataStaysPlain) {
  auto s = linked();
  // Text from outside that looks like markup. Were it passed to the tooltip as it is, Qt would
  // render the tags instead of showing them.
  s.accounts[0].detail = "<b>Bold</b> & <i>not</i>";
  Shown shown(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  // The detail tooltip reads as the text itself, markup and all.
  QString tip;
  for (auto* label : shown.view.findChildren<QLabel*>())
    if (!label->toolTip().isEmpty()) tip = label->toolTip();
  QTextDocument document;
  // Reading the tooltip as HTML and taking its plain text undoes the escaping. Unescaped input
  // would come back as "Bold & not" and fail the comparison.
  document.setHtml(tip);
  EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>Bold</b> & <i>not</i>"));

  auto* row = shown.named<QAbstractButton>("agent-h1");
  ASSERT_TRUE(row);
  QStringList entries;
  // Set up before the event is sent, because the menu runs its own event loop inside sendEvent and
  // the timer fires there. The entries are compared right after sendEvent returns, with no further
  // event processing.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A failed assertion here leaves only the lambda. The test goes on with entries empty and
    // fails at the comparison.
    ASSERT_TRUE(menu);
    for (auto* action : menu->actions())
      entries << action->text();
    // Index 1 is the second entry, the one that closes the chat. Closing the menu afterwards lets
    // its loop end, so that sendEvent can return.
    menu->actions().at(1)->trigger();
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          row->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(row, &event);
  EXPECT_EQ(entries,
            (QStringList{QStringLiteral("Show in Parlorix"), QStringLiteral("Close Agent Chat…")}));
  // Must come before back(), which is undefined on an empty vector.
  ASSERT_FALSE(shown.actions.empty());
  EXPECT_EQ(shown.actions.back(), MenuAction::closeAgent("h1"));
}

TEST(PanelWidget, PausedAndStopped) {
  auto s = linked();
  s.paused = true;
  Shown paused(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  EXPECT_TRUE(paused.shows("Agents are paused"));
  saveScreenshots(paused.view, "panel-paused");
  QTest::mouseClick(paused.named<QAbstractButton>("stop-all"), Qt::LeftButton);
  // The button keeps the name stop-all while paused, but its click now sends resume.
  EXPECT_EQ(paused.actions.back(), MenuAction::of(MenuAction::Kind::resume));

  // The pause is cleared so that the second model is stopped only, and "Off" cannot come from a
  // mix of both states.
  s.paused = false;
  s.isRunning = false;
  Shown stopped(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  EXPECT_TRUE(stopped.shows(std::string(PanelPresentation::serviceStoppedText)));
  EXPECT_EQ(stopped.named<Pill>("status-pill")->look().text, "Off");
  saveScreenshots(stopped.view, "panel-stopped");
}

TEST(PanelWidget, ALongAgentNameEndsInAnEllipsis) {
  auto s = linked();
  // Used one second ago, so the agent gets a row of its own instead of being folded into the line
  // of idle names. The trailing underscore is there because long is a keyword.
  auto long_ = handle("h7", "restaurant bookings for the whole family’s summer", at(999), at(0));
  long_.allowedMore = true;
  s.handles.insert(s.handles.begin(), long_);
  Shown shown(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  auto* row = shown.named("agent-h7");
  ASSERT_TRUE(row);
  // Stays false when no label starts with the name, so a missing label fails the test just as an
  // unshortened one does.
  bool elided = false;
  for (auto* label : row->findChildren<TextLabel*>())
    if (label->text().startsWith(QStringLiteral("restaurant"))) elided = label->elides();
  EXPECT_TRUE(elided);
  saveScreenshots(shown.view, "panel-long-name");  // fails on a name cut without "…"
}

TEST(PanelWidget, LongContentScrollsWithinItsLimit) {
  auto s = linked();
  // With the three from linked() this makes 33 agents. The new ones were used a second ago, so
  // they count as working and are not folded away, and the list outgrows the limit.
  for (int i = 0; i < 30; ++i)
    s.handles.push_back(handle("x" + std::to_string(i), "Agent " + std::to_string(i), at(999)));
  Shown shown(MenuModel(s, {}, activity(), 0, std::nullopt, now()));
  // The height stops at exactly 440 however many rows there are. The nearly empty panel below
  // shows that 440 is a ceiling and not a fixed height.
  EXPECT_EQ(shown.view.scrollHeight(), 440);
  saveScreenshots(shown.view, "panel-long");
  EngineSnapshot none;
  Shown small(MenuModel(none, {}, {}, 0, std::nullopt, now()));
  EXPECT_GE(small.view.scrollHeight(), 40);
  EXPECT_LT(small.view.scrollHeight(), 440);
}

TEST(PanelWidget, TrayPicturesForEveryState) {
  // On a light and on a dark panel.
  for (bool dark : {false, true}) {
    // Five icons at a step of 40 with a margin of 8 make 208 by 48. They start at x = 8, 48, 88,
    // 128 and 168, so the last one ends at 200 and leaves 8 on the right.
    QImage picture(5 * 40 + 8, 48, QImage::Format_ARGB32);
    picture.fill(dark ? QColor(0x22, 0x22, 0x22) : QColor(0xEE, 0xEE, 0xEE));
    QPainter p(&picture);
    int x = 8;
    for (auto icon : {MenuModel::Icon::idle, MenuModel::Icon::working, MenuModel::Icon::waiting,
                      MenuModel::Icon::paused, MenuModel::Icon::stopped}) {
      QPixmap drawn = QtTray::picture(StatusMenu::symbol(icon), 32);
      EXPECT_EQ(drawn.size(), QSize(32, 32));
      p.drawPixmap(x, 8, drawn);
      x += 40;
    }
    // Painting has to be finished before the image is written out.
    p.end();
    picture.save(testing::screenshotPath("tray-icons", dark));
  }
}

TEST(PanelWidget, ANewModelWhileOpenKeepsTheFullHeight) {
  // The first open shows the panel, and the recent activity read for it
  // arrives a moment later; the tray sizes the panel from the hint it
  // takes at once.
  PanelState state(MenuModel(linked(), {}, {}, 0, std::nullopt, now()));
  MenuPanel panel(
      state, [](MenuAction) {}, [] {});
  panel.setFrame({100, 50, 360, panel.fittingHeight()});
  panel.show();
  state.setModel(MenuModel(linked(), {}, activity(), 0, std::nullopt, now()));
  // Taken before any event is processed, as the tray would do it, and compared with the value once
  // pending events have run. The bound of 300 keeps two equally collapsed heights from passing.
  double fitting = panel.fittingHeight();
  QApplication::processEvents();
  EXPECT_GT(fitting, 300);
  EXPECT_EQ(fitting, panel.fittingHeight());
}

TEST(PanelWidget, AClickSpanningANewModelTakesEffect) {
  PanelState state(MenuModel(linked(), {}, {}, 0, std::nullopt, now()));
  std::vector<MenuAction> performed;
  MenuPanel panel(
      state, [&](MenuAction a) { performed.push_back(a); }, [] {});
  int resized = 0;
  panel.setContentChanged([&] { ++resized; });
  panel.setFrame({100, 50, 360, panel.fittingHeight()});
  panel.show();
  // A QPointer turns null when its widget is deleted, so the check after the new model can tell a
  // kept button from one that was replaced.
  QPointer<QAbstractButton> row = panel.view()->findChild<QAbstractButton*>("footer-Settings…");
  ASSERT_TRUE(row);
  QTest::mousePress(row, Qt::LeftButton);
  // The model changes between press and release. A click needs both on the same button, so a
  // redraw at this moment would lose it.
  state.setModel(MenuModel(linked(), {}, activity(), 0, std::nullopt, now()));
  QApplication::processEvents();
  ASSERT_TRUE(row && row->isVisible()) << "the row under the pointer was made anew";
  QTest::mouseRelease(row, Qt::LeftButton);
  // The first round of events ran with the button held down; this one lets the postponed redraw
  // happen after the release.
  QApplication::processEvents();
  EXPECT_EQ(performed, std::vector<MenuAction>{MenuAction::of(MenuAction::Kind::settings)});
  // The new model is shown once the button is up.
  bool recent = false;
  for (auto* label : panel.view()->findChildren<QLabel*>())
    recent |= label->text() == "RECENT";
  EXPECT_TRUE(recent);
  EXPECT_EQ(resized, 1) << "the tray is told, to fit the panel to its new height";
}

// The named row at the pointer and where it is on screen.
std::pair<std::string, QRect> rowUnderPointer(MenuPanel& panel) {
  QPoint at = panel.view()->mapFromGlobal(QCursor::pos());
  // Starts at the deepest widget under the pointer and climbs until one has a name. Names starting
  // with qt_ belong to Qt's own inner widgets, such as a scroll area's viewport, and are passed
  // over.
  for (QWidget* w = panel.view()->childAt(at); w && w != panel.view(); w = w->parentWidget()) {
    QString name = w->objectName();
    if (name.isEmpty() || name.startsWith(QStringLiteral("qt_"))) continue;
    // The rectangle is in screen coordinates, so comparing two results notices a row that moved as
    // well as one that was exchanged.
    return {name.toStdString(), QRect(w->mapToGlobal(QPoint(0, 0)), w->size())};
  }
  // With no named row there the result is an empty pair, and two of those compare equal. Callers
  // therefore check the name before they rely on a comparison.
  return {};
}

TEST(PanelWidget, RowsUnderAStillPointerStayWhileSnapshotsArrive) {
  // A busy agent sends snapshots many times a second; the person aims at a
  // row and clicks a moment later. Whatever comes in between, the row under
  // the pointer stays where it was, and the panel keeps its frame.
  FakeEngine engine;
  FakeMain main;
  EngineModel model{engine, main.port()};
  FakeApprovals approvals;
  FakeTray tray;
  tray.screen = Rect{0, 0, 1600, 1000};
  FakeTimers timers;
  // Set by the factory below. The menu owns the panel through the returned unique_ptr, so this
  // pointer is good only as long as the menu keeps it.
  MenuPanel* panel = nullptr;
  StatusMenu menu(
      model, approvals, tray,
      [&](PanelState& state, std::function<void(MenuAction)> perform,
          std::function<void()> dismissed) {
        auto made = std::make_unique<MenuPanel>(state, std::move(perform), std::move(dismissed));
        panel = made.get();
        return made;
      },
      timers, [] { return now(); }, [](MenuAction) {}, true);
  model.apply(linked());
  menu.toggle();
  ASSERT_TRUE(panel && panel->isVisible());
  QApplication::processEvents();

  auto answerReads = [&](std::vector<Store::ActivityRow> rows, std::size_t scheduled) {
    // The list is emptied before its callbacks run, so a read started from inside one goes into
    // the fresh list and waits for the next call.
    for (auto& done : std::exchange(engine.activities, {}))
      done(rows, nullptr);
    std::vector<ScheduledItem> items(scheduled);
    for (auto& done : std::exchange(engine.scheduledReads, {}))
      done(items);
  };
  // Snapshots that add, move and drop rows above, at and below the targets.
  auto busy = [&](int step) {
    // Each step starts again from linked(), so whatever one step added is gone in the next unless
    // its own condition adds it again.
    auto s = linked();
    if (step % 2) s.handles[1].lastUsed = at(999);  // a second agent turns live
    if (step % 3 == 1)
      s.handles.insert(s.handles.begin(), handle("h9", "A newcomer", at(1000), at(0)));
    // The different divisors mix the changes. Over steps 0 to 11 the newcomer comes at 1, 4, 7 and
    // 10, the extra account at 2, 6 and 10, and the question at 3 and 8, so step 10 has two of
    // them at once.
    if (step % 4 == 2) s.accounts.push_back(account("+49 170 000", "connected"));
    approvals.requests.clear();
    if (step % 5 == 3) approvals.requests.push_back(request("h1", "Claude Desktop", "Bo"));
    model.apply(s);
    menu.refresh();
    answerReads(step % 2 ? activity() : std::vector<Store::ActivityRow>{}, step % 3);
    menu.loadScheduled();
    answerReads({}, step % 3);
    QApplication::processEvents();
  };

  for (const char* target : {"footer-Quit Parlorix", "agent-h1", "stop-all", "footer-Settings…"}) {
    // Looked up again for each target, since the panel may have been redrawn since the last one.
    auto* row = panel->view()->findChild<QWidget*>(QString::fromUtf8(target));
    ASSERT_TRUE(row) << target;
    QCursor::setPos(row->mapToGlobal(row->rect().center()));
    QApplication::processEvents();
    auto aimed = rowUnderPointer(*panel);
    ASSERT_EQ(aimed.first, target);
    // Taken once the pointer rests on the row; each of the twelve snapshots is held against this
    // frame.
    QRect frame = panel->geometry();
    for (int step = 0; step < 12; ++step) {
      busy(step);
      EXPECT_EQ(rowUnderPointer(*panel), aimed) << target << ", snapshot " << step;
      EXPECT_EQ(panel->geometry(), frame) << target << ", snapshot " << step;
    }
  }
  saveScreenshots(*panel->view(), "panel-under-pointer");

  // Once the pointer has gone, the panel shows what came and fits it.
  busy(1);
  // The last snapshot was step 1, which contains the newcomer h9. Its row may appear only now that
  // the pointer is off the panel.
  QCursor::setPos(QPoint(0, 900));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(panel->view()->findChild<QWidget*>(QStringLiteral("agent-h9")));
  EXPECT_EQ(panel->height(), static_cast<int>(panel->fittingHeight()));
}

TEST(PanelWidget, AScrolledPanelKeepsItsPlaceAcrossSnapshots) {
  auto s = linked();
  for (int i = 0; i < 30; ++i)
    s.handles.push_back(handle("x" + std::to_string(i), "Agent " + std::to_string(i), at(999)));
  PanelState state(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  MenuPanel panel(
      state, [](MenuAction) {}, [] {});
  panel.setFrame({100, 50, 360, panel.fittingHeight()});
  panel.show();
  QApplication::processEvents();
  auto* scroll = panel.view()->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  // Scrolling this far is possible only because the 30 extra agents make the content taller than
  // the view.
  scroll->verticalScrollBar()->setValue(300);
  QApplication::processEvents();
  QCursor::setPos(scroll->mapToGlobal(scroll->rect().center()));
  QApplication::processEvents();
  auto aimed = rowUnderPointer(panel);
  ASSERT_FALSE(aimed.first.empty());
  // The same rows, other words.
  for (auto& h : s.handles)
    h.label += " (renamed)";
  state.setModel(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  QApplication::processEvents();
  auto* again = panel.view()->findChild<QScrollArea*>();
  // Guards the two checks after it: they would hold trivially if the panel had merely put off the
  // redraw.
  ASSERT_NE(again, scroll) << "nothing was drawn anew";
  EXPECT_EQ(rowUnderPointer(panel), aimed);
  EXPECT_EQ(again->verticalScrollBar()->value(), 300);
  // Parks the pointer outside the frame at (100, 50), so that it does not rest on the panel of a
  // later test.
  QCursor::setPos(QPoint(0, 0));
}

TEST(PanelWidget, TheWindowDismissesOnEscape) {
  EngineSnapshot s;
  PanelState state(MenuModel(s, {}, {}, 0, std::nullopt, now()));
  int dismissed = 0;
  std::vector<MenuAction> performed;
  MenuPanel panel(
      state, [&](MenuAction a) { performed.push_back(a); }, [&] { ++dismissed; });
  panel.show();
  QTest::keyClick(&panel, Qt::Key_Escape);
  EXPECT_EQ(dismissed, 1);
  // The footer's shortcuts, while the panel has the focus.
  QApplication::setActiveWindow(&panel);
  QTest::keyClick(&panel, Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(&panel, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(performed, (std::vector<MenuAction>{MenuAction::of(MenuAction::Kind::open),
                                                MenuAction::of(MenuAction::Kind::settings)}));
  EXPECT_GT(panel.fittingHeight(), 200);
  // The four numbers are x, y, width and height, and the window must take them exactly as given.
  panel.setFrame({100, 50, 360, 300});
  EXPECT_EQ(panel.geometry(), QRect(100, 50, 360, 300));
}

}  // namespace
}  // namespace parlorix
