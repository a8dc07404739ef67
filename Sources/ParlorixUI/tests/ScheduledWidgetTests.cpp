// The Schedule page and the Send Later sheet drawn offscreen; the pictures
// land in screenshots/schedule-<state>- and send-later-<state>-{light,dark}.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QTest>

#include "Fakes.hpp"
#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/ScheduledPage.hpp"
#include "ParlorixUI/widgets/SendLaterSheet.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;
using S = Store::ScheduledState;

ScheduledItem send(std::string id, double sendAt, S state) {
  return scheduledSend(std::move(id), sendAt, state);
}

// The clock is a plain field read through lambdas, so model and page see the same `now`. The model
// is built on the engine and alerts and the page on the model, so they are declared in that order
// and the page is destroyed first.
struct SchedulePage : ::testing::Test {
  FakeEngine engine;
  FakeAlerts alerts;
  Date now = at(0);
  ScheduledModel model{engine, alerts, [this] { return now; }};
  std::vector<ChatKey> opened;
  std::unique_ptr<ScheduledPageView> page;

  // Plays both sides of a read: reload() queues a callback in the engine fake, and this answers it
  // with `items`. The page is built on the first load, once the items are in; later loads reuse
  // it.
  void load(std::vector<ScheduledItem> items, std::optional<std::string> select = {}) {
    model.setSelected(select);
    model.shown = true;
    model.reload();
    // Taken out and the list cleared before the call, so a read queued while the answer is handled
    // is kept for the next load. back() needs reload() to have queued one.
    auto read = std::move(engine.scheduledReads.back());
    engine.scheduledReads.clear();
    read(std::move(items));
    if (!page) {
      page = std::make_unique<ScheduledPageView>(
          model, [this] { return now; }, [this](ChatKey k) { opened.push_back(k); });
      // A minimum size makes saveScreenshots treat the page as a window: shot at its minimum and
      // at 1400×900 rather than at its hinted widths.
      page->setMinimumSize(820, 520);
    }
    QApplication::processEvents();
  }
  // Null when the page has no such child, which the tests read as "not drawn". They look up again
  // after each change, as a kept pointer would dangle if the page rebuilt its parts.
  template <typename T>
  T* find(const char* name) {
    return page->findChild<T*>(QString::fromUtf8(name));
  }
};

TEST_F(SchedulePage, EmptyShowsTheHintAcrossThePage) {
  load({});
  EXPECT_NE(find<QWidget>("emptyState"), nullptr);
  EXPECT_EQ(find<QWidget>("detail"), nullptr);
  saveScreenshots(*page, "schedule-empty");
}

TEST_F(SchedulePage, ASendingItemWaitsWithItsButtonsDisabled) {
  auto sending = send("s1", 30, S::sending);
  auto later = send("s2", 7200, S::scheduled);
  later.agent = "Claude";
  later.sendBy = at(9000);
  auto done = send("s3", -600, S::sent);
  done.fileName = "minutes.pdf";
  done.text.reset();
  load({done, sending, later}, "s1");
  // ASSERT, as the next lines dereference the result and a null would crash the run.
  ASSERT_NE(find<QAbstractButton>("sendNow"), nullptr);
  EXPECT_FALSE(find<QAbstractButton>("sendNow")->isEnabled());
  EXPECT_FALSE(find<QAbstractButton>("cancel")->isEnabled());
  EXPECT_NE(find<QWidget>("field:Goes"), nullptr);
  saveScreenshots(*page, "schedule-sending");

  // A waiting one offers both, until a request is in flight.
  model.setSelected("s2");
  QApplication::processEvents();
  EXPECT_TRUE(find<QAbstractButton>("sendNow")->isEnabled());
  // Set before the click, so that whatever the click asks of the alerts finds its answer.
  alerts.answer = true;
  find<QAbstractButton>("cancel")->click();
  QApplication::processEvents();
  EXPECT_FALSE(find<QAbstractButton>("sendNow")->isEnabled());
  // The engine fake holds the callback of the cancel until it is answered here, which is why the
  // buttons above could be checked mid-request.
  engine.cancels[0](true);
  saveScreenshots(*page, "schedule-waiting");
}

TEST_F(SchedulePage, AFinishedItemHasNoButtonsAndWasToGo) {
  auto missed = send("m", -600, S::uncertain);
  missed.detail = "WhatsApp did not answer in time.";
  load({missed}, "m");
  // Missing altogether, unlike the sending item, whose buttons are there but disabled.
  EXPECT_EQ(find<QAbstractButton>("sendNow"), nullptr);
  EXPECT_NE(find<QWidget>("field:Was to go"), nullptr);
  EXPECT_EQ(find<QWidget>("field:Goes"), nullptr);
  find<QAbstractButton>("showChat")->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], missed.key);
  saveScreenshots(*page, "schedule-finished");
}

// The sheet's submit callback only records the call and keeps its completion, so a test can look
// at the sheet mid-call and then choose the outcome.
struct SendLater : ::testing::Test {
  // 10:07:30 UTC.
  Date now = fromReferenceSeconds(9'500 * 86'400.0 + 10 * 3600 + 7 * 60 + 30);
  std::vector<std::pair<Date, std::optional<Date>>> calls;
  // Answers the last submit: a text is the problem to show, nullopt is success. Empty until a
  // submit gets through, and calling it then throws.
  std::function<void(std::optional<std::string>)> pending;
  int closed = 0;
  std::unique_ptr<SendLaterSheet> sheet;

  void make(std::string summary = "See you at the station at six") {
    sheet = std::make_unique<SendLaterSheet>(
        std::move(summary),
        [this](Date at, std::optional<Date> by, std::function<void(std::optional<std::string>)> d) {
          calls.emplace_back(at, by);
          pending = std::move(d);
        },
        [this] { return now; });
    sheet->onClose = [this] { ++closed; };
  }
  QWidget* child(const char* name) { return sheet->findChild<QWidget*>(QString::fromUtf8(name)); }
};

TEST_F(SendLater, OpensOnTheNextQuarterHalfAnHourAheadWithAnHourToTheDeadline) {
  make();
  // 10:07:30 plus half an hour is 10:37:30, taken up to the next quarter: 10:45:00.
  EXPECT_EQ(referenceSeconds(sheet->sendAt()), 9'500 * 86'400.0 + 10 * 3600 + 45 * 60);
  EXPECT_EQ(sheet->sendBy() - sheet->sendAt(), std::chrono::seconds(3600));
  saveScreenshots(*sheet, "send-later");
  sheet->setHasDeadline(true);
  saveScreenshots(*sheet, "send-later-deadline");
  // Moving the send time past the deadline moves the deadline along.
  sheet->setSendAt(sheet->sendBy() + std::chrono::seconds(600));
  // With the deadline at 11:45 the send time went to 11:55, so the deadline is now 12:55: the hour
  // between them is kept.
  EXPECT_EQ(sheet->sendBy() - sheet->sendAt(), std::chrono::seconds(3600));
}

TEST_F(SendLater, ATypedHourStaysAsTypedAndAPastOneIsToldAtOnce) {
  // Ten past noon where the test runs: the sheet shows local times.
  QDateTime noon(QDate(2026, 1, 10), QTime(12, 10));
  now = Date{} + std::chrono::milliseconds(noon.toMSecsSinceEpoch());
  make();
  auto* edit = static_cast<QDateTimeEdit*>(child("sendAt"));
  ASSERT_TRUE(edit);
  // The sheet opens at 12:45 (12:40 taken up to the quarter), so 11 gives 11:45, before the
  // clock's 12:10, and 17 gives 17:45, after it. No 12 is typed, so the hour alone tells past from
  // future.
  for (int hour : {17, 9, 0, 23, 11}) {
    edit->setFocus();
    edit->setCurrentSection(QDateTimeEdit::HourSection);
    edit->setSelectedSection(QDateTimeEdit::HourSection);
    // Padded to two digits ("09", "00") so that the keys fill the hour section, which is selected
    // first so they replace what it shows.
    QTest::keyClicks(edit, QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(edit->time().hour(), hour) << "typed " << hour;
    bool past = hour < 12;
    EXPECT_EQ(sheet->problem(),
              past ? std::optional<std::string>("Choose a time that hasn’t passed.") : std::nullopt)
        << "typed " << hour;
  }
}

TEST_F(SendLater, RefusesAndReportsThenClosesOnSuccess) {
  make(std::string(200, 'x'));
  auto* summary = static_cast<QLabel*>(child("summaryText"));
  // 159 characters and the ellipsis make 160 out of the 200 given.
  EXPECT_EQ(summary->text(), QString(159, 'x') + QString::fromUtf8("…"));
  // The sheet was left open past its send time.
  now = sheet->sendAt() + std::chrono::seconds(1);
  // The clock is read again on submit: a time that was fine when the sheet opened is refused here,
  // before the callback is reached.
  sheet->submit();
  EXPECT_EQ(sheet->problem(), "Choose a time that hasn’t passed.");
  EXPECT_TRUE(calls.empty());
  now = sheet->sendAt() - std::chrono::seconds(600);
  sheet->setHasDeadline(true);
  sheet->submit();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, sheet->sendBy());
  // The accepted submit also cleared the message left by the refused one.
  EXPECT_FALSE(sheet->problem());
  // Return is ignored while the call runs.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  EXPECT_EQ(calls.size(), 1u);
  pending("WhatsApp is not linked.");
  EXPECT_EQ(sheet->problem(), "WhatsApp is not linked.");
  EXPECT_EQ(closed, 0);
  saveScreenshots(*sheet, "send-later-problem");
  // After a failure the sheet takes another submit. With the deadline off the call gets nullopt,
  // not the time last shown.
  sheet->setHasDeadline(false);
  sheet->submit();
  EXPECT_FALSE(sheet->problem());
  EXPECT_EQ(calls.back().second, std::nullopt);
  pending(std::nullopt);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace parlorix
