// The approval card's window: what it shows for each kind, the arming of
// Allow, the keys, and the edited-message note that grows the card
// downwards. Pictures of each under screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTest>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "ParlorixUI/model/ApprovalCenter.hpp"
#include "ParlorixUI/widgets/ApprovalCardView.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using testing::at;

// Runs an ApprovalCenter on a hand-driven clock and gives its cards real CardWindow panels.
// Members are destroyed in reverse order, so time and answers outlive center, whose callbacks push
// into answers.
struct CardWidgets : ::testing::Test {
  testing::ManualTime time;
  std::vector<ApprovalCard::Answer> answers;
  ApprovalCenter center{ApprovalCard::Context{time, time.clock(), nullptr, [](ApprovalCard& card) {
                                                return std::make_unique<CardWindow>(card);
                                              }}};

  // Any deadline in the request is replaced by 120 seconds on the manual clock. The request is
  // taken by value, so a test can still read its own copy afterwards. The returned card is the
  // back of the queue, where the newest request stands.
  ApprovalCard& ask(ApprovalRequest request) {
    request.deadline = at(120);
    center.ask(std::move(request), [this](ApprovalCard::Answer a) { answers.push_back(a); });
    return *center.queue().back();
  }
  // The cast is unchecked: it rests on the factory above making nothing but CardWindow, and on the
  // card already having its panel.
  static CardWindow& window(ApprovalCard& card) { return *static_cast<CardWindow*>(card.panel()); }
  static ApprovalRequest make(ApprovalRequest::Kind kind, std::vector<std::string> chats) {
    // The first chat is read here before the list is moved below, so chats must hold at least one
    // name.
    auto made = testing::request("h1", "Trip planner", chats.front());
    made.kind = kind;
    made.chats = std::move(chats);
    made.client = "Claude Code";
    return made;
  }
};

TEST_F(CardWidgets, ASendArmsThenAllowsOnlyWithAClickAndShowsItsEdits) {
  auto send = make(ApprovalRequest::ActionKind{Action::send}, {"Ana Lima"});
  send.text = "Landing at 18:40, see you at the gate!";
  send.reason = "Ana asked when the flight lands.";
  auto& card = ask(send);
  // Two more requests wait behind the first, which stays on show; they are what makes the
  // countdown read "1 of 3".
  ask(make(ApprovalRequest::ActionKind{Action::react}, {"Bo"}));
  ask(make(ApprovalRequest::ReadKind{}, {"Family"}));
  auto& shown = window(card);
  ASSERT_TRUE(shown.isVisible());
  auto* view = shown.view();
  EXPECT_EQ(view->countdownText(), "1 of 3 · Denies itself in 2:00");
  EXPECT_FALSE(view->allowButton()->isEnabled());
  EXPECT_EQ(shown.windowTitle(),
            QStringLiteral("Parlorix — ") + QString::fromStdString(send.title()));
  testing::saveScreenshots(shown, "approval-card-send");

  // 120 - 1.4 leaves 118.6 seconds, shown as 1:58: the fraction is dropped, not rounded up to
  // 1:59.
  time.advance(1.4);
  view->refresh();
  EXPECT_TRUE(view->allowButton()->isEnabled());
  EXPECT_EQ(view->countdownText(), "1 of 3 · Denies itself in 1:58");
  // Allow is enabled by now, yet Return must not send a message; saving media, in the next test,
  // does accept the key.
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(answers.empty());

  // Position and height before the edit are the baseline: the note may make the window taller, but
  // its top edge must stay put.
  int top = shown.geometry().top();
  int height = shown.height();
  view->editor()->setPlainText("Landing at 19:10 now, see you at the gate!");
  EXPECT_TRUE(view->showsEditedNote());
  EXPECT_GT(shown.height(), height);
  EXPECT_EQ(shown.geometry().top(), top);
  testing::saveScreenshots(shown, "approval-card-send-edited");
  // Restoring the request's exact text counts as no edit, so the note goes and the window shrinks
  // back to its old height.
  view->editor()->setPlainText(QString::fromStdString(*send.text));
  EXPECT_FALSE(view->showsEditedNote());
  EXPECT_EQ(shown.height(), height);

  // Text of nothing but spaces and line breaks counts as empty, so Allow goes off again although
  // the arming time has passed.
  view->editor()->setPlainText("  \n ");
  EXPECT_FALSE(view->allowButton()->isEnabled());
  view->editor()->setPlainText("On my way");
  // The answered card's window may be gone once the answer is given.
  QPointer<QWidget> stillThere(&shown);
  QTest::mouseClick(view->allowButton(), Qt::LeftButton);
  ASSERT_EQ(answers.size(), 1u);
  // The answer carries what the editor held at the click, not the text of the request.
  EXPECT_EQ(answers[0], ApprovalAnswer::allow(false, "On my way"));
  EXPECT_TRUE(!stillThere || !stillThere->isVisible());
}

TEST_F(CardWidgets, ReturnAllowsSavingMediaAndEscapeDenies) {
  auto save = make(ApprovalRequest::ActionKind{Action::saveMedia}, {"Ana Lima"});
  auto& card = ask(save);
  auto* view = window(card).view();
  // No time has passed, so this first Return falls before the arming and must give no answer; one
  // second later the same key allows.
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_TRUE(answers.empty());
  time.advance(1);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]->isAllow());

  auto& next = ask(make(ApprovalRequest::ActionKind{Action::markRead}, {"Bo"}));
  // Denying needs no arming: Escape works with the clock not moved since the card was asked.
  QTest::keyClick(window(next).view(), Qt::Key_Escape);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1]->isDeny());
}

TEST_F(CardWidgets, ClosingTheWindowDenies) {
  auto& card = ask(make(ApprovalRequest::AccessKind{}, {"Family", "Work"}));
  window(card).close();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]->isDeny());
}

TEST_F(CardWidgets, PicturesOfTheOtherKinds) {
  auto read = make(ApprovalRequest::AccessKind{}, {"Family", "Work"});
  read.reason = "To find the hotel booking.";
  auto& access = ask(read);
  access.state().setAlways(true);
  testing::saveScreenshots(window(access), "approval-card-access");
  // Each card here is answered before the next is asked, so the next one does not wait behind it.
  access.deny();

  auto rule = make(ApprovalRequest::RuleKind{Action::send, ActionRule::allow}, {"Ana Lima"});
  auto& asked = ask(rule);
  // A rule request gets no box for always allowing, while the send further down has one.
  EXPECT_EQ(window(asked).view()->alwaysBox(), nullptr);
  testing::saveScreenshots(window(asked), "approval-card-rule");
  asked.deny();

  auto file = make(ApprovalRequest::ActionKind{Action::sendFile}, {"Ana Lima"});
  file.file = "/home/ana/Documents/boarding-pass.pdf";
  file.sendAt = at(3600);
  auto& scheduled = ask(file);
  testing::saveScreenshots(window(scheduled), "approval-card-file");
  scheduled.deny();

  // The offer to always allow names the agent chat, whatever its length.
  auto longer = make(ApprovalRequest::ActionKind{Action::send}, {"Ana Lima"});
  longer.agent = "Trip planner for the whole family’s summer in the mountains";
  longer.text = "Landing at 18:40.";
  auto& named = ask(longer);
  testing::saveScreenshots(window(named), "approval-card-long-name");
  QCheckBox* always = window(named).view()->alwaysBox();
  ASSERT_TRUE(always);
  // U+2026 is the ellipsis: the visible label is cut, while the accessible name keeps the agent's
  // full name for screen readers.
  EXPECT_TRUE(always->text().endsWith(QChar(0x2026)));
  EXPECT_TRUE(always->accessibleName().contains(QString::fromStdString(longer.agent)));
}

TEST_F(CardWidgets, TheKeyboardStartsOnDeny) {
  auto request = make(ApprovalRequest::ActionKind{Action::send}, {"Ana Lima"});
  request.text = "On my way.";
  auto& card = ask(request);
  ASSERT_TRUE(window(card).view()->alwaysBox());
  window(card).show();
  // Qt reports a focus widget only while one of the application's windows is active, so the window
  // is activated first.
  QApplication::setActiveWindow(&window(card));
  EXPECT_EQ(QApplication::focusWidget(), window(card).view()->denyButton());
  // Focus given to the window itself must pass on to Deny, not rest on the window.
  window(card).focus();
  EXPECT_EQ(QApplication::focusWidget(), window(card).view()->denyButton());
  card.deny();
}

}  // namespace
}  // namespace parlorix
