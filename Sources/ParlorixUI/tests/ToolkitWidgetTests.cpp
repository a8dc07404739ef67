// The shared widgets: what they show, what their input does, and a picture
// of each.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include <QGridLayout>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Style.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

// Builds the shared widgets, sends them mouse and key events, and checks the callbacks, focus,
// accessibility data and, in places, single pixels that result. Widgets made with new belong to
// their parent or to the window whose layout holds them, so the tests never delete them. Clicks
// and pixel reads aim at points worked out from the widgets' own measures, so a change to a
// padding or width must be carried over to the numbers here.
TEST(ToolkitWidgets, GalleryInBothAppearances) {
  QWidget gallery;
  gallery.setAttribute(Qt::WA_TranslucentBackground);
  auto* grid = new QGridLayout(&gallery);
  grid->setSpacing(10);
  auto* primary = new StyledButton(StyledButton::Kind::primary, "Allow");
  auto* destructive = new StyledButton(StyledButton::Kind::primary, "Unlink");
  // The flags are destructive, then compact. The first is also what gives the secondary "Delete"
  // button its danger look.
  destructive->setFlags(true, false);
  auto* disabled = new StyledButton(StyledButton::Kind::primary, "Send");
  disabled->setEnabled(false);
  auto* compact = new StyledButton(StyledButton::Kind::primary, "Compact");
  compact->setFlags(false, true);
  auto* secondary = new StyledButton(StyledButton::Kind::secondary, "Deny");
  auto* danger = new StyledButton(StyledButton::Kind::secondary, "Delete");
  danger->setFlags(true, false);
  auto* link = new StyledButton(StyledButton::Kind::link, "Link a Phone…");
  grid->addWidget(primary, 0, 0);
  grid->addWidget(destructive, 0, 1);
  grid->addWidget(disabled, 0, 2);
  grid->addWidget(compact, 0, 3);
  grid->addWidget(secondary, 1, 0);
  grid->addWidget(danger, 1, 1);
  grid->addWidget(link, 1, 2);
  grid->addWidget(new StopAllButton(false, 34), 2, 0, 1, 2);
  grid->addWidget(new StopAllButton(true, 34), 2, 2, 1, 2);
  grid->addWidget(new Pill({"Live", ColorRole::liveText, ColorRole::liveFill, ColorRole::liveDot}),
                  3, 0);
  grid->addWidget(new Pill({"Paused", ColorRole::waitIcon, ColorRole::waitFill, std::nullopt}), 3,
                  1);
  grid->addWidget(new Monogram("AM", 30, true, false), 3, 2);
  grid->addWidget(new Monogram("É", 28, false, true), 3, 3);
  int column = 0;
  for (Reach reach : {Reach::hidden, Reach::listed, Reach::ask, Reach::readable})
    grid->addWidget(new ReachBadge(reach, reach == Reach::ask), 4, column++);
  grid->addWidget(new RuleControl(
                      ActionRule::ask, [](ActionRule) {}, "Send messages"),
                  5, 0, 1, 2);
  grid->addWidget(new AllowedMoreMark, 5, 2);
  grid->addWidget(new SectionLabel("Agent chats"), 6, 0);
  grid->addWidget(new SettingsHeading("Appearance"), 6, 1);
  grid->addWidget(new BoxField("Phone number"), 7, 0, 1, 4);
  grid->addWidget(new Explanation("Agents see the name; Parlorix asks you before one reads it."), 8,
                  0, 1, 4);
  // The height of 10 is only a start; a picture over 200 high shows that the rows were given the
  // room they need.
  gallery.resize(520, 10);
  auto picture = testing::saveScreenshots(gallery, "toolkit-components");
  EXPECT_GT(picture.height(), 200);
  // The running and the paused form share one object name, so a lookup by name finds the button in
  // either state.
  EXPECT_EQ(gallery.findChildren<StopAllButton*>().size(), 2);
  for (auto* stop : gallery.findChildren<StopAllButton*>())
    EXPECT_EQ(stop->objectName(), "stop-all");
}

TEST(ToolkitWidgets, APillsDotSitsBeforeItsText) {
  Pill plain({"Idle", ColorRole::text3, ColorRole::chip, std::nullopt});
  Pill dotted({"Idle", ColorRole::liveText, ColorRole::liveFill, ColorRole::liveDot});
  // The text is measured in the pill's own font, so the sums below hold whatever font the machine
  // has.
  int text = plain.fontMetrics().horizontalAdvance(QStringLiteral("Idle"));
  EXPECT_EQ(plain.sizeHint(), QSize(8 + text + 8, 20));
  // The dot adds 6 px and its gap 5: a text 30 px wide needs 46 px plain and 57 px with the dot.
  EXPECT_EQ(dotted.sizeHint(), QSize(8 + 6 + 5 + text + 8, 20));
  dotted.resize(dotted.sizeHint());
  // Widget positions match image pixels one to one only at a device pixel ratio of 1.
  QImage drawn = dotted.grab().toImage();
  // After 8 px of padding the dot covers x 8 to 13 and the gap x 14 to 18, so 11 and 16 fall well
  // inside them. Half of the height of 20 gives y 10.
  EXPECT_EQ(drawn.pixelColor(11, 10), Style::color(ColorRole::liveDot));   // the dot's centre
  EXPECT_EQ(drawn.pixelColor(16, 10), Style::color(ColorRole::liveFill));  // the 5 px gap
}

TEST(ToolkitWidgets, RuleControlAlwaysReportsTheClickedSegment) {
  std::vector<ActionRule> picked;
  RuleControl control(
      ActionRule::ask, [&](ActionRule r) { picked.push_back(r); }, "Send");
  control.show();
  // Segments are 54 px wide after a 2 px inset, so x 83 is the middle of the second and x 137 of
  // the third. Clicking the rule already chosen must still report it.
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(2 + 54 + 27, 13));  // "Ask" again
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(2 + 108 + 27, 13));
  EXPECT_EQ(picked, (std::vector<ActionRule>{ActionRule::ask, ActionRule::block}));
}

TEST(ToolkitWidgets, RuleControlIsARadioGroupForKeysAndScreenReaders) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new StyledButton(StyledButton::Kind::secondary, "Before");
  layout->addWidget(before);
  std::vector<ActionRule> picked;
  // Declared before it is built because the callback captures the pointer by reference and uses it
  // only later, when a key or press arrives.
  RuleControl* control = nullptr;
  // Like its owners, the control shows the rule only once it is handed back.
  control = new RuleControl(
      ActionRule::ask,
      [&](ActionRule r) {
        picked.push_back(r);
        // Without this the control would stay on Ask, and the later Left would no longer lead from
        // Block back to Ask.
        control->setRule(r);
      },
      "Send messages");
  layout->addWidget(control);
  window.show();
  // Keyboard focus needs an active window, so this comes before setFocus and the Tab key.
  QApplication::setActiveWindow(&window);
  before->setFocus();
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(control->hasFocus());
  QTest::keyClick(control, Qt::Key_Right);
  QTest::keyClick(control, Qt::Key_Right);  // already the last: stays
  QTest::keyClick(control, Qt::Key_Left);
  QTest::keyClick(control, Qt::Key_Space);
  QTest::keyClick(control, Qt::Key_Home);
  // Five keys give four reports: Right moves to Block, the second Right reports nothing, Left
  // returns to Ask, Space reports Ask again and Home jumps to Allow.
  EXPECT_EQ(picked, (std::vector<ActionRule>{ActionRule::block, ActionRule::ask, ActionRule::ask,
                                             ActionRule::allow}));

  // Qt keeps ownership of this interface, so it must not be deleted here.
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  ASSERT_EQ(group->childCount(), 3);
  QStringList names;
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* segment = group->child(i);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_EQ(segment->parent(), group);
    EXPECT_EQ(segment->state().checked, i == 0);  // "Allow", chosen last
    names << segment->text(QAccessible::Name);
  }
  EXPECT_EQ(names, (QStringList{"Allow", "Ask", "Block"}));
  // A screen reader's press takes the same path as a click: the callback records Block and hands
  // it back through setRule, which is why the segment then reads as checked.
  group->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(picked.back(), ActionRule::block);
  EXPECT_TRUE(group->child(2)->state().checked);
  testing::saveScreenshots(window, "toolkit-rule-focused");
}

TEST(ToolkitWidgets, BoxFieldFocusesFromItsPaddingAndSubmitsOnReturn) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  other->setAccessibleName(QStringLiteral("Other"));
  auto* box = new BoxField("Name");
  layout->addWidget(other);
  layout->addWidget(box);
  int submits = 0;
  box->onSubmit = [&] { ++submits; };
  window.show();
  QApplication::setActiveWindow(&window);
  // Focus starts elsewhere, so that only the click can have moved it to the box.
  other->setFocus();
  EXPECT_FALSE(box->focused());
  // At x 3 the click lands on the box and not on the inner field, so the box has to pass the focus
  // on.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(3, 15));  // inside the 10 px padding
  EXPECT_TRUE(box->focused());
  QTest::keyClick(box->field(), Qt::Key_Return);
  EXPECT_EQ(submits, 1);
  box->onSubmit = nullptr;
  // Calling an empty std::function throws, so the box must test the callback before using it.
  QTest::keyClick(box->field(), Qt::Key_Return);  // nothing to call: nothing happens
  testing::saveScreenshots(window, "toolkit-boxfield-focused");
}

TEST(ToolkitWidgets, ExplanationGrowsInsteadOfCutting) {
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  auto* text = new Explanation(std::string(
      "This agent chat may do something without asking that your defaults would ask about."));
  layout->addWidget(text);
  column.setFixedWidth(120);
  column.adjustSize();
  // At 100 px the sentence must wrap to more than three lines' height; a label that cut its text
  // would ask for less.
  EXPECT_GT(text->heightForWidth(100), text->fontMetrics().height() * 3);
}

TEST(ToolkitWidgets, DataTextsArePlainAndEveryIconExists) {
  TextLabel label("<b>Ana</b> & co", 13, FontWeight::regular, ColorRole::text);
  // Plain text keeps names from being read as markup: the tags show as typed instead of turning
  // Ana bold.
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  for (const char* symbol :
       {"bubble.left.and.bubble.right", "bubble.left.and.bubble.right.fill",
        "exclamationmark.bubble", "pause.circle", "bubble.left.and.exclamationmark.bubble.right",
        "stop.fill", "play.fill", "eye.slash", "list.bullet", "questionmark", "eye", "clock",
        "chevron.right", "chevron.down", "questionmark.circle", "arrow.down.circle"}) {
    EXPECT_TRUE(Style::hasIcon(symbol)) << symbol;
    QImage drawn = Style::icon(symbol, Qt::black, 24).toImage();
    // A known name could still draw nothing, so the image is scanned for a pixel that is not fully
    // transparent. Alpha is tested because black ink on a clear ground cannot be told by colour
    // alone. Both loops stop at the first hit.
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
      for (int x = 0; x < drawn.width() && !inked; ++x)
        inked = qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_TRUE(inked) << symbol;
  }
  // An unknown symbol falls back to a drawn icon, never an empty one.
  EXPECT_FALSE(Style::icon("no.such.symbol", Qt::black, 24).toImage().isNull());
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {

TEST(ToolkitWidgets, ALiveMonogramCarriesItsDotOverTheCorner) {
  auto pixel = [](bool live, int x, int y) {
    Monogram monogram("AB", 30, live, false);
    monogram.resize(monogram.sizeHint());
    return monogram.grab().toImage().pixelColor(x, y);
  };
  // Allows each channel to differ by up to 5, because the thin ring's smoothed edge may blend with
  // what lies beside it.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 6 && std::abs(a.green() - b.green()) < 6 &&
           std::abs(a.blue() - b.blue()) < 6;
  };
  // The dot's centre, 3 px in from the corner, and its ring past the edge.
  EXPECT_EQ(pixel(true, 27, 27), Style::color(ColorRole::liveDot));
  EXPECT_EQ(pixel(false, 27, 27), Style::color(ColorRole::chip));
  // The monogram is 30 px wide, so x 31 lies outside it, in the margin that the size hint must
  // leave for the ring.
  EXPECT_TRUE(near(pixel(true, 31, 27), Style::color(ColorRole::panel)));
  EXPECT_EQ(pixel(false, 31, 27), pixel(false, 31, 5));  // nothing drawn there
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {

// The clipped-text check sees painted texts too: a pill or a badge squeezed
// below its text's width is reported, one at its width is not.
TEST(ToolkitWidgets, TheClippedTextCheckSeesPaintedTexts) {
  QWidget holder;
  auto* pill = new Pill(
      PillLook{"waiting for you", ColorRole::waitText, ColorRole::waitFill, std::nullopt}, &holder);
  auto* badge = new ReachBadge(Reach::readable, true, &holder);
  holder.resize(400, 100);
  holder.show();
  // No layout manages the holder, so the sizes set by hand stay; at exactly the hinted width
  // nothing may be reported.
  pill->setGeometry(0, 0, pill->sizeHint().width(), 20);
  badge->setGeometry(0, 40, badge->sizeHint().width(), 16);
  QApplication::processEvents();
  EXPECT_TRUE(testing::clippedTexts(holder).empty());
  // Taking 20 px off leaves less than the text needs, since the hint holds just the text and its
  // padding.
  pill->setGeometry(0, 0, pill->sizeHint().width() - 20, 20);
  badge->setGeometry(0, 40, badge->sizeHint().width() - 20, 16);
  auto faults = testing::clippedTexts(holder);
  // Exactly one fault for each widget; the test stops here otherwise, because the next line reads
  // the first, which must be the pill's.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("waiting for you"), std::string::npos) << faults[0];
}

}  // namespace
}  // namespace parlorix
