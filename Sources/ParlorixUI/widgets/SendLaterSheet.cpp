/*
 * Builds the form for two times and keeps one small state behind it: hasDeadline_, working_ and
 * problem_. Edits of either time and of the deadline choice run recheck, which asks
 * SendLater::problem and stores its answer. submit asks again, then hands the times to schedule_
 * and waits for the callback. Those paths end in refresh, which turns the state into what is
 * visible, worded and enabled, so a new piece of state needs its line there.
 */
#include "ParlorixUI/widgets/SendLaterSheet.hpp"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ParlorixUI/model/SendLater.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// Ticks finer than a millisecond are dropped, as QDateTime counts in milliseconds. The result is
// in local time, which is what the fields show.
QDateTime toQt(Date date) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromQt(const QDateTime& date) {
  return Date{} + std::chrono::milliseconds(date.toMSecsSinceEpoch());
}

constexpr const char* withoutDeadline =
    "Parlorix sends it from this computer, at its time or as soon as it can reach WhatsApp "
    "after it, however late that is.";
constexpr const char* withDeadline =
    "Parlorix sends it from this computer. If it can’t reach WhatsApp before the deadline (the "
    "computer asleep, Parlorix not running, no network), it isn’t sent at all, never late.";

}  // namespace

SendLaterSheet::SendLaterSheet(std::string summary, Schedule schedule, Clock clock, QWidget* parent)
    : QWidget(parent),
      schedule_(std::move(schedule)),
      clock_(std::move(clock)),
      alive_(std::make_shared<SendLaterSheet*>(this)) {
  setFixedWidth(440);
  const Date now = clock_();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  column->addWidget(new TextLabel("Send Later", 16, FontWeight::semibold, ColorRole::text));
  // An empty summary leaves out the whole card, not just its text.
  if (!summary.empty()) {
    auto* card = new Card(8, ColorRole::sunken, std::nullopt);
    card->setObjectName("summary");
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(10, 10, 10, 10);
    auto* text =
        new TextLabel(SendLater::shownSummary(summary), 13, FontWeight::regular, ColorRole::text2);
    text->setObjectName("summaryText");
    text->setWordWrap(true);
    text->setMaximumLines(3);
    inside->addWidget(text);
    column->addWidget(card);
  }

  // The grid has no parent yet; the widgets put in it get the sheet as their parent when the grid
  // is added to the column below.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  grid->addWidget(new TextLabel("Send at", 13, FontWeight::regular, ColorRole::text2), 0, 0);
  sendAtEdit_ = new QDateTimeEdit(toQt(SendLater::defaultSendTime(now)));
  sendAtEdit_->setAccessibleName(QStringLiteral("Send at"));
  sendAtEdit_->setObjectName("sendAt");
  sendAtEdit_->setDisplayFormat(QStringLiteral("d MMM yyyy  HH:mm"));
  grid->addWidget(sendAtEdit_, 0, 1, Qt::AlignLeft);
  grid->addWidget(new TextLabel("Don’t send after", 13, FontWeight::regular, ColorRole::text2), 1,
                  0, Qt::AlignTop);
  auto* deadlineColumn = new QVBoxLayout;
  deadlineColumn->setSpacing(8);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  // Each segment in both styles; the chosen one shows as primary.
  for (bool on : {false, true}) {
    // Four buttons are made in the order "Any time" chosen, "Any time" plain, "A deadline" chosen,
    // "A deadline" plain. refresh shows one of each pair, so the row reads the same whichever is
    // chosen.
    for (bool chosen : {true, false}) {
      auto* segment =
          new StyledButton(chosen ? StyledButton::Kind::primary : StyledButton::Kind::secondary,
                           on ? "A deadline" : "Any time");
      segment->setFlags(false, true);
      segment->setObjectName(QString::fromStdString(std::string(on ? "aDeadline" : "anyTime") +
                                                    (chosen ? ":chosen" : "")));
      connect(segment, &QAbstractButton::clicked, this, [this, on] { setHasDeadline(on); });
      segments->addWidget(segment);
      segments_.push_back({segment, on, chosen});
    }
  }
  segments->addStretch();
  deadlineColumn->addLayout(segments);
  sendByEdit_ = new QDateTimeEdit(toQt(SendLater::defaultDeadline(now)));
  sendByEdit_->setAccessibleName(QStringLiteral("Don’t send after"));
  sendByEdit_->setObjectName("sendBy");
  sendByEdit_->setDisplayFormat(QStringLiteral("d MMM yyyy  HH:mm"));
  deadlineColumn->addWidget(sendByEdit_, 0, Qt::AlignLeft);
  grid->addLayout(deadlineColumn, 1, 1);
  column->addLayout(grid);

  // No lower limits on the fields: a limit turns a typed hour before it
  // into another hour without a word. What was typed stays, and the line
  // below says at once why it cannot be scheduled.
  connect(sendAtEdit_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& moved) {
    // If this moves the deadline, sendByEdit_ emits its own change and recheck runs there first.
    // The call below is still needed for the case where the deadline stays as it was.
    sendByEdit_->setDateTime(toQt(SendLater::deadlineAfterMove(fromQt(moved), this->sendBy())));
    recheck();
  });
  connect(sendByEdit_, &QDateTimeEdit::dateTimeChanged, this, [this] { recheck(); });

  // Starts with the text that matches hasDeadline_ being false; refresh swaps it later.
  explanation_ = new Explanation(withoutDeadline);
  explanation_->setObjectName("explanation");
  column->addWidget(explanation_);
  problemLabel_ = new TextLabel("", 12, FontWeight::regular, ColorRole::danger);
  problemLabel_->setObjectName("problem");
  problemLabel_->setWordWrap(true);
  column->addWidget(problemLabel_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  spinner_ = new TextLabel("…", 13, FontWeight::regular, ColorRole::text3);
  spinner_->setObjectName("progress");
  buttons->addWidget(spinner_);
  buttons->addStretch();
  auto* cancel = new StyledButton(StyledButton::Kind::secondary, "Cancel");
  connect(cancel, &QAbstractButton::clicked, this, [this] { onClose(); });
  scheduleButton_ = new StyledButton(StyledButton::Kind::primary, "Schedule");
  scheduleButton_->setObjectName("schedule");
  connect(scheduleButton_, &QAbstractButton::clicked, this, [this] { submit(); });
  buttons->addWidget(cancel);
  buttons->addWidget(scheduleButton_);
  column->addLayout(buttons);
  refresh();
}

Date SendLaterSheet::sendAt() const {
  return fromQt(sendAtEdit_->dateTime());
}
// Gives the field's time even while the field is hidden, so callers look at hasDeadline_ before
// they use it.
Date SendLaterSheet::sendBy() const {
  return fromQt(sendByEdit_->dateTime());
}

// Goes through the field, so a changed time moves the deadline and is checked just as if it had
// been typed.
void SendLaterSheet::setSendAt(Date date) {
  sendAtEdit_->setDateTime(toQt(date));
}

void SendLaterSheet::setHasDeadline(bool on) {
  hasDeadline_ = on;
  recheck();
}

void SendLaterSheet::recheck() {
  // While schedule_ is at work the problem and the widgets stay as submit left them.
  if (working_) return;
  std::optional<Date> sendBy;
  if (hasDeadline_) sendBy = this->sendBy();
  problem_ = SendLater::problem(sendAt(), sendBy, clock_());
  refresh();
}

// Checks anew with the present time, since a time that was fine when picked may have passed while
// the sheet stood open. The guard on working_ matters although the button is disabled, because
// Enter comes here too.
void SendLaterSheet::submit() {
  if (working_) return;
  problem_.reset();
  std::optional<Date> sendBy;
  if (hasDeadline_) sendBy = this->sendBy();
  if (auto refused = SendLater::problem(sendAt(), sendBy, clock_())) {
    problem_ = refused;
    refresh();
    return;
  }
  // Set before the call: if schedule_ answers at once, the callback clears working_ and that must
  // be the last word on it.
  working_ = true;
  refresh();
  schedule_(sendAt(), sendBy, [alive = alive_](std::optional<std::string> failure) {
    SendLaterSheet* self = *alive;
    if (!self) return;
    // A failure brings the button back with the reason shown, so the person can try again. None as
    // the answer closes the sheet, after refresh has taken it out of its working state.
    self->working_ = false;
    self->problem_ = std::move(failure);
    self->refresh();
    if (!self->problem_) self->onClose();
  });
}

// Gets the keys that the focused child leaves unhandled. Return and the keypad's Enter both
// submit.
void SendLaterSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    submit();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    onClose();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SendLaterSheet::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Style::color(ColorRole::window));
}

void SendLaterSheet::refresh() {
  // Without a deadline, "Any time" matches, so its chosen button shows and its plain one hides; "A
  // deadline" does not match, so its plain button shows and its chosen one hides.
  for (const auto& segment : segments_)
    segment.button->setVisible((segment.on == hasDeadline_) == segment.chosen);
  sendByEdit_->setVisible(hasDeadline_);
  explanation_->setText(QString::fromUtf8(hasDeadline_ ? withDeadline : withoutDeadline));
  problemLabel_->setText(problem_ ? QString::fromStdString(*problem_) : QString());
  problemLabel_->setVisible(problem_.has_value());
  spinner_->setVisible(working_);
  scheduleButton_->setEnabled(!working_);
}

}  // namespace parlorix
