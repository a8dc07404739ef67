// The main window drawn offscreen over a fake engine, on each page and in
// the linking state; the pictures land in screenshots/main-<state>-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include "MainFakes.hpp"
#include "ParlorixUI/widgets/ActivityPage.hpp"
#include "ParlorixUI/widgets/AgentsPage.hpp"
#include "ParlorixUI/widgets/ChatsPage.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/MainWindow.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;

// isVisibleTo(&root) asks whether a button would show if root were shown, so buttons on pages or
// parts now hidden are left out. Buttons without text are skipped too. Callers match whole texts,
// so "Rename…" and "Rename" count as different buttons.
QStringList buttonTexts(QWidget& root) {
  QStringList texts;
  for (auto* button : root.findChildren<QAbstractButton*>())
    if (button->isVisibleTo(&root) && !button->text().isEmpty()) texts << button->text();
  return texts;
}

// Collects like buttonTexts but keeps empty texts, and sees QLabel and its subclasses alone; words
// that a widget paints itself do not appear here.
QStringList labelTexts(QWidget& root) {
  QStringList texts;
  for (auto* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(&root)) texts << label->text();
  return texts;
}

// Widgets put into a shown window appear on the next turn of the loop.
void settle(MainWorld& world) {
  // The order matters: the fake person's work comes first, so that the turn of the event loop
  // after it shows the pages with what that work changed.
  world.person.settle();
  QApplication::processEvents();
}

// A person with two agent chats, a handful of chats and some activity.
struct Filled {
  // The window is built on world.model and timers, so both are declared before it: members are
  // destroyed in reverse order and the window goes first.
  MainWorld world;
  FakeTimers timers;
  // A pointer, because the window is made at the end of the constructor, once the world holds all
  // its data.
  std::unique_ptr<MainWindow> window;

  Filled() {
    // All times here are seconds around this zero. Planner, last used at -30, reads as "used 30 s
    // ago" and is more recent than Claude Desktop at -4000, which makes h1 the agent selected at
    // first.
    world.clock = at(0);
    auto planner = handle("h1", "Planner", -30);
    planner.client = "Cursor";
    planner.allowedChats = 2;
    planner.allowedMore = true;
    planner.rules = {{Action::send, ActionRule::allow}};
    auto helper = handle("h2", "Claude Desktop", -4000);
    helper.madeByPerson = true;
    helper.limitedTo = 1;
    world.snapshot([&](EngineSnapshot& s) {
      s.accounts = {account("+34600000000", "connected", "Ana María"),
                    account("+15550100", "connecting")};
      s.accounts[1].historyProgress = 42;
      s.handles = {planner, helper};
      // These two counts and the two handles above give the header "2 open · 1 working · 2 waiting
      // for you".
      s.waiting = 2;
      s.working = 1;
    });
    // The five chats cover each kind of reach the tests look for: Family is readable, Pat and Lee
    // are ask, Work is listed and Old friend is hidden. Family and Work are groups, and Work is
    // archived as well.
    auto family = chat("f@g", "Family", Reach::readable, Reach::readable, "+34600000000");
    family.isGroup = true;
    family.lastMessageAt = at(-100);
    auto pat = chat("p@s", "Pat Jones", Reach::ask, std::nullopt, "+34600000000");
    auto work = chat("w@g", "Work · launch", Reach::listed, std::nullopt, "+34600000000");
    work.isGroup = true;
    work.archived = true;
    auto old = chat("o@s", "Old friend", Reach::hidden, Reach::hidden, "+34600000000");
    auto lee = chat("l@s", "Lee", Reach::ask, std::nullopt, "+34600000000");
    world.person.chats["+34600000000"] = {family, pat, work, old, lee};
    // Lee's contact has the same key as Lee's chat. The chat itself says ask, but the person is
    // hidden, and that is what the disabled control in the chats test depends on.
    world.person.contacts["+34600000000"] = {
        {ChatKey(Account("+34600000000"), "l@s"), "Lee", std::nullopt, PersonReach::hidden}};
    // Newest first: Planner's read at -40 comes before Claude Desktop's at -900, and the row's
    // description names Planner as the reader.
    world.person.reads[family.key] = {{"h1", "Planner", at(-40)},
                                      {"h2", "Claude Desktop", at(-900)}};
    world.person.reads[pat.key] = {{"h1", "Planner", at(-300)}};
    world.person.allowed["h1"] = {family, pat};
    world.person.suggestions["f@g"] = {"I can bring dessert on Sunday.", "Planner", "h1", at(-60)};
    // Three rows belong to h1 and one to h2, so choosing h2 in the activity picker must leave one
    // row. The third row names no chat.
    world.person.log = {row(1, "h1", "parlorix_x_parlorix_y", "c1"),
                        row(2, "h1", "parlorix_read", "c2", "E_DENIED"),
                        row(3, "h2", "parlorix_chats"), row(4, "h1", "parlorix_send", "c1")};
    // This is the second row's detail, which the activity table gives as the tooltip of that row's
    // result cell.
    world.person.log[1].detail = "The person declined.";
    world.person.names = {{"c1", "Family"}, {"c2", "Pat Jones"}};
    window = std::make_unique<MainWindow>(world.model, timers);
    window->show(MainModel::Page::agents, false);
    settle(world);
  }
};

TEST(MainWindowWidgets, AgentsPageShowsCardsBannerAndDetail) {
  Filled filled;
  auto& window = *filled.window;
  // Nothing has been clicked yet, so this is the model's own choice between 30 s and 4000 s ago.
  EXPECT_EQ(filled.world.model.selectedAgent(), "h1") << "the most recent one is selected";
  auto buttons = buttonTexts(window);
  EXPECT_TRUE(buttons.contains("Generate New Agent ID…"));
  EXPECT_TRUE(buttons.contains("Show"));
  EXPECT_TRUE(buttons.contains("Close Agent Chat…"));
  auto labels = labelTexts(window);
  EXPECT_TRUE(labels.contains("2 agents are waiting for you"));
  EXPECT_TRUE(labels.contains("2 open · 1 working · 2 waiting for you"));
  EXPECT_TRUE(labels.contains("Cursor · started by the agent"));
  EXPECT_TRUE(labels.contains("x_y"));
  bool ownMark = false;
  // A pill's words are read from its look. One pill with the mark is enough, whichever widget it
  // sits in.
  for (auto* pill : window.findChildren<Pill*>())
    ownMark |= pill->look().text == "its own";
  EXPECT_TRUE(ownMark);
  EXPECT_EQ(window.minimumSize(), QSize(1020, 520));
  saveScreenshots(window, "main-agents");
}

TEST(MainWindowWidgets, AnAgentCardCutsTheChatNameBeforeItsOwnWords) {
  auto helper = handle("h2", "Claude Desktop", -4000);
  helper.limitedTo = 1;
  std::vector<Store::ActivityRow> recent = {
      row(1, "h2", "parlorix_read", "c1", "E_NEEDS_APPROVAL")};
  std::map<std::string, std::string> names = {
      {"c1", "Climbing club · weekend trip to the north face, with everyone’s kids"}};
  // The card stands alone here, with no window or model: the handle, its recent rows, the names
  // and the clock's time are handed to it directly.
  AgentCard card(helper, recent, names, false, at(0));
  card.resize(330, card.sizeHint().height());  // two columns in a wide window
  card.show();
  QApplication::processEvents();
  // The card's own words must keep their full width, whatever the long chat name needs. "Not
  // answered" is how the outcome E_NEEDS_APPROVAL reads, and "Limited to 1 chat" comes from
  // limitedTo.
  for (const char* whole : {"Not answered", "just now", "Read a chat", "Limited to 1 chat"}) {
    TextLabel* label = nullptr;
    for (auto* one : card.findChildren<TextLabel*>())
      if (one->text() == whole) label = one;
    ASSERT_TRUE(label) << whole;
    // A label can hold its full text and still be too narrow to paint it, so the width is measured
    // against the font. A label whose text itself was shortened fails earlier, since the search
    // above is for the whole text.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << whole;
  }
  saveScreenshots(card, "main-agent-card-long-chat");
}

TEST(MainWindowWidgets, ChatsPageListsRowsAndTheChosenChatsDetail) {
  Filled filled;
  auto& world = filled.world;
  world.model.choose(MainModel::Page::chats);
  settle(world);
  auto* page = filled.window->findChild<ChatsPage*>();
  ASSERT_TRUE(page);
  // The archived chat and the hidden one are listed as well.
  EXPECT_EQ(page->chats()->rowCount(), 5);
  QApplication::processEvents();
  // A click on the first row (Family, read most recently) selects it.
  auto* list = page->list();
  // visualRect answers in the viewport's coordinates, so the click goes to the viewport and not to
  // the list itself. The turn of the event loop above lets the list lay out its rows first.
  QRect first = list->visualRect(page->chats()->index(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center() - QPoint(100, 0));
  settle(world);
  // The checks below read this chat's detail, so the test stops here if the click missed the row.
  ASSERT_EQ(world.model.selectedChat(), ChatKey(Account("+34600000000"), "f@g"));
  QApplication::processEvents();
  EXPECT_EQ(page->chats()->data(page->chats()->index(0), Qt::AccessibleDescriptionRole).toString(),
            "Selected. Group · Read by Planner. Agents: Readable");
  // The second row guards against a mark that is put on every row.
  EXPECT_FALSE(page->chats()
                   ->data(page->chats()->index(1), Qt::AccessibleDescriptionRole)
                   .toString()
                   .startsWith("Selected"));
  auto buttons = buttonTexts(*filled.window);
  EXPECT_TRUE(buttons.contains("Send"));
  EXPECT_TRUE(buttons.contains("Reset"));
  EXPECT_TRUE(buttons.contains("New Agent ID for This Chat…"));
  // Family is a group. The button that hides or shows a person is looked for on Lee's chat further
  // down.
  EXPECT_FALSE(buttons.contains("Hide Family from Agents Everywhere"))
      << "no person button for groups";
  auto labels = labelTexts(*filled.window);
  // The suggestion was made by Planner, and the heading puts the name in capitals.
  EXPECT_TRUE(labels.contains("SUGGESTED REPLY · PLANNER"));
  // The account shows by its name and not by its number.
  EXPECT_TRUE(labels.contains("Group · Ana María"));
  EXPECT_TRUE(labels.contains("3 readable · 2 ask · 1 listed · 1 hidden") ||
              labels.contains("1 readable · 2 ask · 1 listed · 1 hidden"));
  saveScreenshots(*filled.window, "main-chats");

  // The hidden person's chat: the control is disabled.
  world.model.selectChat(ChatKey(Account("+34600000000"), "l@s"));
  settle(world);
  QApplication::processEvents();
  // The window may hold more than one ReachControl, so the one that is visible is taken.
  ReachControl* control = nullptr;
  for (auto* shown : filled.window->findChildren<ReachControl*>())
    if (shown->isVisibleTo(filled.window.get())) control = shown;
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->isEnabled());
  // Since Lee is hidden, the person button offers the way back.
  EXPECT_TRUE(buttonTexts(*filled.window).contains("Show Lee to Agents"));
  saveScreenshots(*filled.window, "main-chats-hidden-person");

  world.model.setSearch("nothing like this");
  QApplication::processEvents();
  EXPECT_TRUE(labelTexts(*filled.window).contains("No chats match."));
  saveScreenshots(*filled.window, "main-chats-no-match");
}

TEST(MainWindowWidgets, ARuleChosenByKeyboardInTheDetailKeepsTheFocus) {
  Filled filled;
  auto& world = filled.world;
  auto& window = *filled.window;
  // A widget gets the application's focus only in an active window, and drawn offscreen no one
  // else activates this one.
  QApplication::setActiveWindow(&window);
  // The QPointer turns null when the control is deleted, which lets the test notice that the
  // detail was made anew.
  QPointer<RuleControl> react;
  for (auto* rule : window.findChildren<RuleControl*>())
    if (rule->accessibleName() == QStringLiteral("React to messages")) react = rule;
  ASSERT_TRUE(react) << "the rule group is named after its action";
  // Copied now, since the control may be gone when the name is compared with that of its
  // successor.
  QString name = react->objectName();
  react->setFocus();
  QTest::keyClick(react, Qt::Key_Right);
  settle(world);
  // The engine's next snapshot carries the new rule: the detail is made anew.
  world.snapshot([](EngineSnapshot& s) { s.handles[0].rules[Action::react] = ActionRule::block; });
  settle(world);
  // The old control may be deleted already or just hidden until its deletion. Either way the focus
  // found below cannot be the old control's, so the check on the name is about a new widget.
  ASSERT_TRUE(!react || !react->isVisible()) << "the detail was not made anew";
  QWidget* focused = QApplication::focusWidget();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->objectName(), name);
  EXPECT_TRUE(focused->isVisible());
}

TEST(MainWindowWidgets, ActivityPageTableAndPicker) {
  Filled filled;
  auto& world = filled.world;
  // Set before the Activity page is chosen, so that the page reads it when it loads. It is h2's
  // row, the third in the table.
  world.person.log[2].outcome = "E_NEEDS_APPROVAL";  // the longest result there is
  world.model.choose(MainModel::Page::activity);
  settle(world);
  auto* page = filled.window->findChild<ActivityPage*>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows()->rowCount(), 4);
  // The tool is logged as "parlorix_x_parlorix_y": the prefix is gone from both places, not just
  // from the front.
  EXPECT_EQ(page->rows()->data(page->rows()->index(0, 2), Qt::DisplayRole).toString(), "x_y");
  EXPECT_EQ(page->rows()->data(page->rows()->index(0, 3), Qt::DisplayRole).toString(), "Family");
  EXPECT_EQ(page->rows()->data(page->rows()->index(1, 4), Qt::ToolTipRole).toString(),
            "The person declined.");
  EXPECT_EQ(page->picker()->itemText(0), "Every agent chat");
  // The entry for every agent chat, and one for each of the two handles.
  EXPECT_EQ(page->picker()->count(), 3);
  saveScreenshots(*filled.window, "main-activity");  // fails on columns wider than the table
  // At the window's narrowest the result column still holds its words.
  filled.window->resize(filled.window->minimumSize());
  // The columns take their new widths on this turn of the loop; read before it, they could still
  // be those of the wider window.
  QApplication::processEvents();
  auto* table = page->table();
  QFontMetrics metrics(table->font());
  EXPECT_GE(table->columnWidth(4), metrics.horizontalAdvance(QStringLiteral("Not answered")));

  page->picker()->setCurrentIndex(2);
  // QComboBox sends activated when the person chooses an entry, not when code sets the index, so
  // the test sends it by hand. Entry 2 is h2, which has one row in the log.
  emit page->picker()->activated(2);
  settle(world);
  EXPECT_EQ(world.model.activityHandle(), "h2");
  EXPECT_EQ(page->rows()->rowCount(), 1);
}

TEST(MainWindowWidgets, EmptyAgentsAndLinking) {
  MainWorld world;
  FakeTimers timers;
  MainWindow window(world.model, timers);
  window.show(MainModel::Page::agents, false);
  settle(world);
  EXPECT_TRUE(buttonTexts(window).contains("Set Up an AI App…"));
  EXPECT_TRUE(labelTexts(window).contains("No agent chats yet"));
  saveScreenshots(window, "main-agents-empty");

  // Linking takes the place of the pages, even though a page is named in the same call.
  window.show(MainModel::Page::chats, true);
  settle(world);
  QApplication::processEvents();
  EXPECT_TRUE(labelTexts(window).contains("Link Your Phone"));
  EXPECT_FALSE(buttonTexts(window).contains("Generate New Agent ID…"));
  saveScreenshots(window, "main-linking");
}

TEST(MainWindowWidgets, FrameIsKeptAndASmallOneIsResized) {
  MainWorld world;
  FakeTimers timers;
  // Declared outside both blocks, so that what the first window stores is there for the second.
  MemoryDefaults frames;
  {
    MainWindow window(world.model, timers, {}, &frames);
    window.show(std::nullopt, false);
    window.resize(1300, 800);
    const auto& kept = frames.strings["frame.ParlorixMain"];
    // The last nine characters are the width and height, each with its leading space. The position
    // before them depends on the platform and is not checked. The window is still open here, so
    // the frame is stored on the resize and not on closing.
    EXPECT_EQ(kept.substr(kept.size() - 9), " 1300 800") << kept;
  }
  {
    MainWindow window(world.model, timers, {}, &frames);
    // The size is back as soon as the window is constructed, before it is shown.
    EXPECT_EQ(window.size(), QSize(1300, 800)) << "the kept frame comes back";
  }
  // Too few numbers, no numbers at all, a negative width, and a frame that reads well but is below
  // the minimum of 1020 by 520. Each must give the default size of 1180 by 720.
  const std::vector<std::string> ignored = {"0 0 800", "a b c d", "0 0 -5 10", "0 0 640 400"};
  for (const auto& saved : ignored) {
    // Written again for each case, because a window stores its own frame under this same key.
    frames.strings["frame.ParlorixMain"] = saved;
    MainWindow window(world.model, timers, {}, &frames);
    window.show(std::nullopt, false);
    EXPECT_EQ(window.size(), QSize(1180, 720)) << saved;
  }
}

TEST(MainWindowWidgets, ChatFiltersFollowTheWidthAndTheOrder) {
  Filled filled;
  auto& world = filled.world;
  world.model.choose(MainModel::Page::chats);
  settle(world);
  auto* page = filled.window->findChild<ChatsPage*>();
  ASSERT_TRUE(page);
  auto* filter = filled.window->findChild<ReachFilter*>();
  ASSERT_TRUE(filter);
  auto* search = filled.window->findChild<BoxField*>();
  ASSERT_TRUE(search);
  // At 1180 the list column is too narrow for one line: the filter moves
  // below the search field.
  EXPECT_GT(filter->mapTo(page, QPoint()).y(), search->mapTo(page, QPoint()).y());
  filled.window->resize(1700, 720);
  QApplication::processEvents();
  // The two differ in height and may have different parents, so being on one line means that their
  // vertical centres agree once both are mapped to the page.
  EXPECT_EQ(filter->mapTo(page, QPoint()).y() + filter->height() / 2,
            search->mapTo(page, QPoint()).y() + search->height() / 2);
  saveScreenshots(*filled.window, "main-chats-wide");

  world.model.setSort(MainModel::ChatSort::name);
  QApplication::processEvents();
  bool ordered = false;
  for (auto* button : filled.window->findChildren<QAbstractButton*>())
    ordered |= button->toolTip() == "Order: Name";
  EXPECT_TRUE(ordered);
  // Family was first in the default order too; Lee in second place is what shows the sorting by
  // name.
  EXPECT_EQ(page->chats()->chat(0).name, "Family");
  EXPECT_EQ(page->chats()->chat(1).name, "Lee");
}

TEST(MainWindowWidgets, RenamingAnAgentChat) {
  Filled filled;
  auto& world = filled.world;
  // Looks the button up anew on each call, since starting or ending the renaming changes which
  // buttons there are. It returns null when none matches.
  auto visibleButton = [&](const QString& text) -> QAbstractButton* {
    for (auto* button : filled.window->findChildren<QAbstractButton*>())
      if (button->text() == text && button->isVisibleTo(filled.window.get())) return button;
    return nullptr;
  };
  auto* start = visibleButton("Rename…");
  ASSERT_TRUE(start);
  start->click();
  QApplication::processEvents();
  ASSERT_TRUE(visibleButton("Cancel"));
  saveScreenshots(*filled.window, "main-agents-renaming");
  // Cleared after the field has opened, so that the calls made while setting up do not count
  // against Cancel.
  world.person.calls.clear();
  visibleButton("Cancel")->click();
  QApplication::processEvents();
  EXPECT_TRUE(world.person.calls.empty()) << "cancel makes no call";
  visibleButton("Rename…")->click();
  QApplication::processEvents();
  // The activity refresh leaves the field alone.
  world.person.log.push_back(row(9, "h2", "parlorix_read"));
  // The refresh arrives while the field is open. If it closed the field, the "Rename" button
  // looked for below would be gone.
  world.model.loadActivity();
  settle(world);
  ASSERT_TRUE(visibleButton("Rename"));
  visibleButton("Rename")->click();
  // The field was not typed in, so it still holds the old name, and that name is sent once.
  EXPECT_EQ(world.person.count("renameHandle h1 Planner"), 1u);
}

// The ages on the pages advance with the clock, in the same labels.
TEST(MainWindowWidgets, AgesAdvanceInPlace) {
  Filled filled;
  auto& world = filled.world;
  auto age = [&](const QString& text) -> AgeLabel* {
    for (auto* label : filled.window->findChildren<AgeLabel*>())
      if (label->text() == text && label->isVisibleTo(filled.window.get())) return label;
    return nullptr;
  };
  // The argument is a time since zero, not a step: tick(1) and then tick(2) move the clock by one
  // second each. The fake timers do not run by themselves, so those shorter than 3 s are fired
  // here.
  auto tick = [&](double seconds) {
    world.clock = at(seconds);
    // A copy of the list, because a timer that fires may start or stop others while the loop runs.
    auto live = filled.timers.live();
    for (const auto& timer : live)
      if (timer->seconds < 3) {
        // Copied out before the call, so that the function lives on even if it replaces or drops
        // its own timer.
        auto fire = timer->fire;
        fire();
      }
    QApplication::processEvents();
  };
  // Planner was used at -30, so the label goes from 30 to 31 when the clock reaches 1. The
  // QPointer tells the same label with a new text from a new label.
  QPointer<AgeLabel> used = age("used 30 s ago");
  ASSERT_TRUE(used);
  tick(1);
  ASSERT_TRUE(used) << "the card was made anew";
  EXPECT_EQ(used->text(), "used 31 s ago");

  world.model.choose(MainModel::Page::chats);
  world.model.selectChat(ChatKey(Account("+34600000000"), "f@g"));
  settle(world);
  // The clock stands at 1 from the tick above and Planner read Family at -40, hence 41 s, and 42 s
  // after the next tick.
  QPointer<AgeLabel> read = age("41 s ago");
  ASSERT_TRUE(read);
  tick(2);
  ASSERT_TRUE(read) << "the detail was made anew";
  EXPECT_EQ(read->text(), "42 s ago");
}

// Beside a busy agent snapshots come many times a second: the pages keep
// their controls through a snapshot that changes no structure, and a click
// whose press and release fall around one still lands.
TEST(MainWindowWidgets, ControlsSurviveSnapshotsAndAClickBetweenThemLands) {
  Filled filled;
  auto& world = filled.world;
  auto& window = *filled.window;
  // Matches by accessible name as well as by text, since an agent card is found by its agent's
  // name.
  auto button = [&](const QString& name) -> QAbstractButton* {
    for (auto* one : window.findChildren<QAbstractButton*>())
      if ((one->accessibleName() == name || one->text() == name) && one->isVisibleTo(&window))
        return one;
    return nullptr;
  };
  // Sends a snapshot that changes times and counts but no structure. Claude Desktop stays at -4000
  // unless helperFirst puts it one second after Planner, which turns the order of the cards
  // around.
  auto used = [&world](double seconds, bool helperFirst = false) {
    world.snapshot([=](EngineSnapshot& s) {
      s.handles[0].lastUsed = at(seconds);
      s.handles[1].lastUsed = at(helperFirst ? seconds + 1 : -4000);
      s.working = static_cast<std::int64_t>(seconds) % 3;
      s.waiting = 3;
    });
    QApplication::processEvents();
  };
  QPointer<QAbstractButton> chatsRow = button("Chats");
  QPointer<QAbstractButton> helperCard = button("Claude Desktop");
  QPointer<QAbstractButton> stop = window.findChild<QAbstractButton*>("stop-all");
  QPointer<RuleControl> rule = window.findChild<RuleControl*>();
  ASSERT_TRUE(chatsRow && helperCard && stop && rule);
  used(-1);
  used(0);
  // The same name must lead to the same object. Had the widget been replaced, its QPointer would
  // be null and the new one would differ from it.
  EXPECT_EQ(button("Chats"), chatsRow.data());
  EXPECT_EQ(button("Claude Desktop"), helperCard.data());
  EXPECT_EQ(window.findChild<QAbstractButton*>("stop-all"), stop.data());
  EXPECT_EQ(window.findChild<RuleControl*>(), rule.data()) << "the detail was made anew";
  // Keeping the controls must not keep old words: the count was 2 before these snapshots and is 3
  // now.
  EXPECT_TRUE(labelTexts(window).contains("3 agents are waiting for you"));

  // The second card goes first between the press and the release.
  QTest::mousePress(helperCard, Qt::LeftButton);
  // Planner is now last used at 1 and Claude Desktop at 2, so the second card belongs in first
  // place while the button is still down.
  used(1, true);
  ASSERT_TRUE(helperCard && helperCard->isVisible()) << "the card under the pointer was made anew";
  // Qt makes a click of a press and a release on the same button, so the release has to reach the
  // card that was pressed.
  QTest::mouseRelease(helperCard, Qt::LeftButton);
  settle(world);
  EXPECT_EQ(world.model.selectedAgent(), "h2");
  QApplication::processEvents();
  ASSERT_TRUE(button("Claude Desktop") && button("Planner"));
  // Both cards are looked up again and compared in the window's coordinates, where a smaller y is
  // higher up.
  EXPECT_LT(button("Claude Desktop")->mapTo(&window, QPoint()).y(),
            button("Planner")->mapTo(&window, QPoint()).y())
      << "the new order shows once the button is up";

  QTest::mousePress(chatsRow, Qt::LeftButton);
  used(2);
  ASSERT_TRUE(chatsRow);
  QTest::mouseRelease(chatsRow, Qt::LeftButton);
  settle(world);
  EXPECT_EQ(world.model.page(), MainModel::Page::chats);

  // On the Chats page, the open chat's detail waits for the click too.
  world.model.selectChat(ChatKey(Account("+34600000000"), "f@g"));
  settle(world);
  QPointer<QAbstractButton> show = button("Show Messages");
  ASSERT_TRUE(show);
  QTest::mousePress(show, Qt::LeftButton);
  // A read at 2 goes to the front, ahead of Planner's at -40. Unlike the snapshots above, this
  // adds a row to the detail.
  world.person.reads[ChatKey(Account("+34600000000"), "f@g")].insert(
      world.person.reads[ChatKey(Account("+34600000000"), "f@g")].begin(),
      {"h2", "Claude Desktop", at(2)});
  world.model.reload();
  settle(world);
  ASSERT_TRUE(show && show->isVisible()) << "the detail under the pointer was made anew";
  // Emptied just before the release, so that the one act counted below comes from this click.
  world.acts.clear();
  QTest::mouseRelease(show, Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(world.acts.size(), 1u);
  EXPECT_EQ(world.acts[0].kind, MainModel::Act::Kind::messages);
  QApplication::processEvents();
  bool newRead = false;
  for (auto* label : window.findChildren<TextLabel*>())
    newRead |= label->isVisibleTo(&window) && label->text() == "Claude Desktop" &&
               label->parentWidget() && label->parentWidget()->isEnabled();
  EXPECT_TRUE(newRead) << "the new read shows once the button is up";

  // The activity page's picker keeps its list, open or not.
  world.model.choose(MainModel::Page::activity);
  settle(world);
  auto* page = window.findChild<ActivityPage*>();
  ASSERT_TRUE(page);
  // Filling a combo box again removes its old rows first, so counting rowsRemoved shows a refill
  // even when the entries end up the same. The count starts after the page has settled, which
  // leaves its first filling out.
  int emptied = 0;
  QObject::connect(page->picker()->model(), &QAbstractItemModel::rowsRemoved,
                   [&emptied] { ++emptied; });
  used(3);
  used(4);
  EXPECT_EQ(emptied, 0) << "the picker was filled anew";
}

// A second start leaves its launcher's token for the next raise: the main
// window's coming forward takes it, hands it on, and leaves it to no one
// else (nor to a process started later).
TEST(MainWindowWidgets, TheNextRaiseTakesTheLaunchersToken) {
  MainWorld world;
  FakeTimers timers;
  MainWindow window(world.model, timers);
  using Kind = LaunchActivation::Kind;
  WindowActivation::hold({Kind::xdgActivation, "older"});
  // Two tokens are held before the raise, and one raise must leave neither of them behind.
  WindowActivation::hold({Kind::xdgActivation, "kwin-42"});
  window.show(std::nullopt, false);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(WindowActivation::take(), std::nullopt) << "the raise did not take the token";
  EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

  using Way = WindowActivation::Way;
  // Here the token is passed in directly, without hold. The result tells that it went by way of
  // the environment, and the variable must be gone again once raise returns.
  EXPECT_EQ(WindowActivation::raise(window, LaunchActivation{Kind::xdgActivation, "t"}),
            Way::environment);
  EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
  // No X11 server here: a startup id has nowhere to go, and the window still comes.
  EXPECT_EQ(WindowActivation::raise(window, LaunchActivation{Kind::startupId, "x_TIME5"}),
            Way::none);
  // Having no token is no error: the window is raised without one and stays visible.
  EXPECT_EQ(WindowActivation::raise(window, std::nullopt), Way::none);
  EXPECT_TRUE(window.isVisible());
}

// A second start, the tray's and the panel's "Open Parlorix" all show the
// window: a minimized one comes back, maximized when it was.
TEST(MainWindowWidgets, ShowingAMinimizedWindowRestoresIt) {
  MainWorld world;
  FakeTimers timers;
  MainWindow window(world.model, timers);
  window.show(std::nullopt, false);
  window.setWindowState(Qt::WindowMaximized);
  // Window states are flags. Adding the minimized one keeps the maximized one beneath it, as when
  // a person minimizes a maximized window.
  window.setWindowState(window.windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(window.isMinimized());
  // Showing must clear the minimized flag alone; setting a plain normal state would lose the
  // maximized one.
  window.show(std::nullopt, false);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isMaximized());
}

}  // namespace
}  // namespace parlorix
