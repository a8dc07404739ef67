// The Settings window drawn offscreen over fakes, on every page and in the
// states that change what a page holds; the pictures land in
// screenshots/settings-<page>-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QTest>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/SettingsParts.hpp"
#include "ParlorixUI/widgets/SettingsWindow.hpp"
#include "Screenshots.hpp"
#include "SettingsFakes.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Lists the captions in findChildren order, which the exact list comparisons below rely on. Tabs
// are left out because they belong to the window and not to the page, and so are buttons without
// text. isVisibleTo judges visibility relative to root, so a button on a hidden page is dropped.
QStringList buttonTexts(QWidget& root) {
  QStringList texts;
  for (auto* button : root.findChildren<QAbstractButton*>())
    if (button->isVisibleTo(&root) && !button->text().isEmpty() &&
        !qobject_cast<SettingsTabButton*>(button))
      texts << button->text();
  return texts;
}

// Matches any part of a label, so callers can pass a fragment. A fragment also makes the stricter
// check when asserting that a text is absent.
bool shows(QWidget& root, const QString& text) {
  for (auto* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(&root) && label->text().contains(text)) return true;
  return false;
}

// Bundles the window with the fakes it is wired to. The window is declared last so that it is
// destroyed first, while the fakes its ports point to are still alive. Its callbacks capture this,
// so a Window has to stay where it was built.
struct Window {
  SettingsWorld world;
  FakeWake wake;
  std::vector<AppearanceChoice> applied;
  PresenceSetting presence{world.defaults, [](ActivationPolicy) {}};
  std::unique_ptr<SettingsWindow> window;

  explicit Window(std::vector<std::string> accounts = {"+15550001"}) : world(std::move(accounts)) {
    window = std::make_unique<SettingsWindow>(SettingsWindow::Ports{
        world.engineModel, world.engine, world.alerts, world.defaults, &world.updates, &wake,
        &presence, [this](AppearanceChoice c) { applied.push_back(c); },
        [this](std::string id) { world.agentsShown.push_back(std::move(id)); }});
  }
  // The refresh comes last, after the engine has settled and Qt's queue is drained, so assertions
  // read a page drawn from the final state. Tests call this again on an open window to redraw it
  // after changing a fake.
  void open(SettingsPage page) {
    window->show(page);
    world.engine.settle();
    QApplication::processEvents();
    window->refreshNow();
  }
  void picture(const std::string& name) { saveScreenshots(*window, "settings-" + name); }
};

TEST(SettingsWindowWidget, TabsFollowThePageAndClosingOnlyHides) {
  Window w;
  w.open(SettingsPage::privacy);
  EXPECT_EQ(w.window->windowTitle(), "Privacy");
  auto tabs = w.window->findChildren<SettingsTabButton*>();
  ASSERT_EQ(tabs.size(), 8);
  // Every tab is counted, not just Privacy's, so two tabs selected at once would fail as well as
  // none.
  int selected = 0;
  for (auto* tab : tabs)
    selected += tab->selected() ? 1 : 0;
  EXPECT_EQ(selected, 1);
  auto actions = std::find_if(tabs.begin(), tabs.end(),
                              [](SettingsTabButton* tab) { return tab->text() == "Actions"; });
  ASSERT_NE(actions, tabs.end());
  EXPECT_FALSE((*actions)->selected());
  QTest::mouseClick(*actions, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(w.window->model().state().page(), SettingsPage::actions);
  EXPECT_EQ(w.window->windowTitle(), "Actions");
  // The window is used again right after closing. If closing deleted the widget, the unique_ptr
  // would be left dangling and the next line would read freed memory.
  w.window->close();
  EXPECT_FALSE(w.window->isVisible());
  w.open(SettingsPage::actions);
  EXPECT_TRUE(w.window->isVisible());
}

TEST(SettingsWindowWidget, PrivacyEmptyAndWithRules) {
  Window w({"+15550001", "+15550002"});
  w.open(SettingsPage::privacy);
  EXPECT_TRUE(shows(*w.window, "None. Every chat follows the default above."));
  w.picture("privacy-empty");
  // Each account gets one exception, a chat on the first and a person on the second, so the page
  // must gather rules across accounts. Opening the page again below is what shows them.
  w.world.engine.chats["+15550001"] = {ruledChat("a", "Family", Reach::readable, "+15550001")};
  w.world.engine.people["+15550002"] = {
      person("p", "Pat Doe", PersonReach::hidden, "+4477001", "+15550002")};
  w.open(SettingsPage::privacy);
  EXPECT_FALSE(shows(*w.window, "None. Every chat follows"));
  EXPECT_TRUE(shows(*w.window, "+4477001 · +15550002"));
  EXPECT_TRUE(buttonTexts(*w.window).contains("Show Again"));
  w.picture("privacy-rules");
}

TEST(SettingsWindowWidget, ActionsWithAnAgentChatOfItsOwn) {
  Window w;
  w.world.snapshot([](EngineSnapshot& s) {
    auto planner = handle("h1", "Trip Planner", at(0), at(0));
    // Both rules must end up in a single label, in this order and joined by a middle dot.
    planner.rules = {{Action::send, ActionRule::allow}, {Action::react, ActionRule::block}};
    planner.allowedMore = true;
    s.handles = {planner};
  });
  w.open(SettingsPage::actions);
  EXPECT_TRUE(shows(*w.window, "Send messages: Allow · React to messages: Block"));
  w.picture("actions");
}

TEST(SettingsWindowWidget, ThemePicturesShowThisDesktopsWindows) {
  // No other system's red, yellow and green window buttons.
  const QColor foreign[] = {{255, 95, 87}, {254, 188, 46}, {40, 200, 64}};
  for (AppearanceChoice choice : Appearance::allCases) {
    AppearanceSwatch swatch(choice, false);
    swatch.resize(swatch.sizeHint());
    // grab() renders the swatch without showing it on screen, so each pixel can be inspected.
    QImage drawn = swatch.grab().toImage();
    int found = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        for (const QColor& c : foreign) {
          QColor at = drawn.pixelColor(x, y);
          // The differences of the three channels are added up, and a sum below 12 is a match,
          // which allows for slight blending at edges. Against 255, 95, 87 a pixel of 250, 97, 87
          // differs by 7 and counts; one of 255, 95, 100 differs by 13 and does not.
          if (std::abs(at.red() - c.red()) + std::abs(at.green() - c.green()) +
                  std::abs(at.blue() - c.blue()) <
              12)
            ++found;
        }
    EXPECT_EQ(found, 0) << Appearance::title(choice);
  }
}

TEST(SettingsWindowWidget, ARuleChosenByKeyboardKeepsTheFocus) {
  Window w;
  w.open(SettingsPage::actions);
  auto rules = w.window->findChildren<RuleControl*>();
  ASSERT_FALSE(rules.empty());
  for (auto* rule : rules)
    EXPECT_FALSE(rule->accessibleName().isEmpty()) << "a rule group without its action's name";
  // The name is kept and not the pointer, so the test still holds if a refresh replaces the
  // control, provided the replacement has the same name and takes the focus.
  QString name = rules.front()->objectName();
  // QApplication::focusWidget() is null unless a window of the application is active, so the
  // window is activated before the focus is set.
  QApplication::setActiveWindow(w.window.get());
  rules.front()->setFocus();
  // The second key press goes to whatever holds the focus after the first refresh, so it shows
  // that the control can still be driven by keyboard and not only that it was focused once.
  for (int step = 0; step < 2; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    w.world.engine.settle();
    QApplication::processEvents();
    w.window->refreshNow();
    ASSERT_TRUE(QApplication::focusWidget()) << "step " << step;
    EXPECT_EQ(QApplication::focusWidget()->objectName(), name) << "step " << step;
  }
}

TEST(SettingsWindowWidget, PhonesShowOnlyTheButtonsThatApply) {
  Window w;
  w.world.snapshot([](EngineSnapshot& s) {
    auto syncing = account("+15550001", "connected", "Sam");
    syncing.historyProgress = 40;
    auto out = account("+15550002", "logged_out");
    out.detail = "Unlinked from Parlorix. Stored messages are kept until you delete the account.";
    s.accounts = {syncing, out};
  });
  w.open(SettingsPage::phones);
  EXPECT_TRUE(shows(*w.window, "+15550001 · Syncing history · 40%"));
  // The connected account offers Unlink and Delete, the logged-out one Link Again and Delete, and
  // the page ends with its own link button. The repeated Delete is expected, one for each account.
  EXPECT_EQ(buttonTexts(*w.window),
            (QStringList{"Unlink…", "Delete…", "Link Again…", "Delete…", "Link a Phone…"}));
  w.picture("phones");

  // The empty list has to be passed, because leaving the argument out would link +15550001 by
  // default.
  Window none(std::vector<std::string>{});
  none.open(SettingsPage::phones);
  EXPECT_TRUE(shows(*none.window, "No phone is linked yet."));
  none.picture("phones-none");
}

TEST(SettingsWindowWidget, AdvancedOnAFreshInstall) {
  Window w;
  w.open(SettingsPage::advanced);
  auto menus = w.window->findChildren<QComboBox*>();
  // Being the only menu on the page is what makes menus[0] certain to be the one meant.
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->currentText(), "24 hours");
  EXPECT_GE(w.wake.refreshes, 1);
  EXPECT_TRUE(shows(*w.window, "A minute before a send is due"));
  w.picture("advanced");
}

TEST(SettingsWindowWidget, AppearanceAndUpdates) {
  Window w;
  w.open(SettingsPage::appearance);
  auto swatches = w.window->findChildren<AppearanceSwatch*>();
  ASSERT_EQ(swatches.size(), 3);
  // The third swatch is the dark one. The exact list below also proves that one click applies the
  // choice once.
  QTest::mouseClick(swatches[2], Qt::LeftButton);
  EXPECT_EQ(w.applied, (std::vector<AppearanceChoice>{AppearanceChoice::dark}));
  QApplication::processEvents();
  w.picture("appearance");

  // An offer together with a copy that is not installed is the case where both messages must
  // appear side by side. Both are set before the page opens, so it is drawn from them.
  w.world.updates.offer = "1.2.0";
  w.world.updates.installed = false;
  w.open(SettingsPage::updates);
  EXPECT_TRUE(shows(*w.window, "Parlorix 1.2.0 is available."));
  EXPECT_TRUE(shows(*w.window, "isn’t an installed app"));
  // No control is disabled in a copy that does not update itself.
  EXPECT_EQ(buttonTexts(*w.window), (QStringList{"Check for Updates Now", "Update…"}));
  for (auto* b : w.window->findChildren<QAbstractButton*>())
    EXPECT_TRUE(b->isEnabled());
  w.picture("updates");
}

TEST(SettingsWindowWidget, TranscriptionStepperFollowsTheVoiceSwitch) {
  Window w;
  w.world.engine.reader = false;
  // With voice transcription off, the stepper must be disabled yet still show the stored limit.
  // The 90 seconds below read as 1, since the stepper counts whole minutes and rounds 1.5 down.
  w.world.engine.media.transcribeVoice = false;
  w.world.engine.media.maxAutomaticSeconds = 90;
  w.open(SettingsPage::transcription);
  auto steppers = w.window->findChildren<QSpinBox*>();
  ASSERT_EQ(steppers.size(), 1);
  EXPECT_FALSE(steppers[0]->isEnabled());
  EXPECT_EQ(steppers[0]->value(), 1);
  EXPECT_TRUE(shows(*w.window, "no speech or text recognition"));
  auto menus = w.window->findChildren<QComboBox*>();
  ASSERT_EQ(menus.size(), 1);
  // The count is fixed, so adding or removing a language entry means changing it here.
  EXPECT_EQ(menus[0]->count(), 38);
  EXPECT_EQ(menus[0]->currentText(), "System");
  w.picture("transcription");
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {

// A busy agent sends snapshots many times a second; a click whose press
// and release fall on either side of one must still land.
TEST(SettingsWindowWidget, AClickSpanningASnapshotTakesEffect) {
  Window w;
  w.open(SettingsPage::privacy);
  // Changes the account's state so that the snapshot really differs, then lets only the event loop
  // run. refreshNow is left out on purpose, since the window has to react as it would to a live
  // snapshot. The account at index 0 must exist, or at() throws.
  auto snapshotArrives = [&w](const char* status) {
    w.world.snapshot(
        [status](EngineSnapshot& s) { s.accounts.at(0).state = AccountState::fromText(status); });
    QApplication::processEvents();
  };
  // Gives null when no tab has the title. The cast keeps both returns the same type, which the
  // lambda's deduced return type requires.
  auto tab = [&w](const char* title) {
    for (auto* tab : w.window->findChildren<SettingsTabButton*>())
      if (tab->text() == title) return tab;
    return static_cast<SettingsTabButton*>(nullptr);
  };
  // A QPointer turns null when its widget is destroyed. The assertion after the snapshot can
  // therefore tell a rebuilt tab from a surviving one, where a raw pointer would dangle.
  QPointer<SettingsTabButton> actions = tab("Actions");
  ASSERT_TRUE(actions);
  QTest::mousePress(actions, Qt::LeftButton);
  snapshotArrives("connecting");
  ASSERT_TRUE(actions) << "the tab under the pointer was made anew";
  QTest::mouseRelease(actions, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(w.window->model().state().page(), SettingsPage::actions);
  EXPECT_TRUE(actions->selected());

  w.open(SettingsPage::privacy);
  auto switches = w.window->findChildren<SettingsSwitch*>();
  ASSERT_FALSE(switches.empty());
  QPointer<SettingsSwitch> first = switches.front();
  // The switch is looked up by this name at the end, because the refresh after the click may put a
  // new widget in its place.
  QString title = first->accessibleName();
  bool was = first->isChecked();
  QTest::mousePress(first, Qt::LeftButton);
  snapshotArrives("connected");
  ASSERT_TRUE(first) << "the switch under the pointer was made anew";
  QTest::mouseRelease(first, Qt::LeftButton);
  w.world.engine.settle();
  QApplication::processEvents();
  w.window->refreshNow();
  // Starts from the old value, so a switch that has vanished from the page fails the check instead
  // of passing by chance.
  bool now = was;
  for (auto* one : w.window->findChildren<SettingsSwitch*>())
    if (one->accessibleName() == title) now = one->isChecked();
  EXPECT_NE(now, was);
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {
// The tab titles stay whole at 760 px in the widest desktop fonts there
// are: in a monospaced family "Integrations" and "Transcription" are wider
// than a tab of the narrowest width, which then grows.
TEST(SettingsWindowWidget, TabTitlesStayWholeInWideDesktopFonts) {
  // The font belongs to the whole application, so it is put back at the end to keep later tests
  // from drawing in the last family tried.
  QFont original = QApplication::font();
  for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
    SCOPED_TRACE(family);
    QApplication::setFont(QFont(family, 11));
    Window w;
    w.open(SettingsPage::advanced);
    w.window->resize(760, 600);
    QApplication::processEvents();
    // Qt does not resize a widget below its minimum width. Without this check a wider minimum
    // would quietly stretch the window, and the titles would be measured at more than 760 px.
    EXPECT_LE(w.window->minimumWidth(), 760);
    // Each title needs its full text width plus 4 px, so a title 90 px wide needs a tab of at
    // least 94 px.
    for (auto* tab : w.window->findChildren<SettingsTabButton*>())
      EXPECT_GE(tab->width() - 4, tab->fontMetrics().horizontalAdvance(tab->text()))
          << tab->text().toStdString();
    EXPECT_EQ(clippedTexts(*w.window), std::vector<std::string>{});
  }
  QApplication::setFont(original);
}
}  // namespace
}  // namespace parlorix
