/*
 * Keeps a copy of the outbox and a selected id, and calls onChange when either differs. reload()
 * refreshes the copy through an engine callback; cancel() and sendNow() ask the person first, then
 * give the item's id to the engine and reload once it answers. waiting() and history() are worked
 * out from the copy at each call, so no second list has to be kept in step. Engine callbacks reach
 * the model through a shared cell that the destructor nulls, and stop there when it is gone.
 */
#include "ParlorixUI/model/ScheduledModel.hpp"

#include <algorithm>

#include <QDateTime>

#include "ParlorixCore/ErrorCode.hpp"

namespace parlorix {

namespace ScheduledWords {

std::string what(const ScheduledItem& item) {
  // Empty text counts as none, so the file name is tried next.
  if (item.text && !item.text->empty()) return *item.text;
  if (item.fileName) return *item.fileName;
  return "A file";
}

std::string explanation(const ScheduledItem& item) {
  using S = Store::ScheduledState;
  switch (item.state) {
    case S::scheduled:
      // The stop is tested before the deadline: a held item reads as held whether or not it has
      // one.
      if (item.heldByStop)
        return "Held: you stopped all agents. It goes when you resume them, or now with Send "
               "Now, if its deadline allows.";
      if (!item.sendBy) return "Goes at its time, or as soon as WhatsApp is reachable after it.";
      return "Goes at its time. If WhatsApp can’t be reached before the deadline, it isn’t sent "
             "at all.";
    case S::sending:
      return "Being sent now.";
    case S::sent:
      // In the finished states the item's own detail replaces the stock sentence; only the
      // uncertain state keeps its sentence and adds the detail after it.
      return item.detail.value_or("Sent.");
    case S::missed:
      return item.detail.value_or("Its deadline passed before it could be sent. It was not sent.");
    case S::failed:
      return item.detail.value_or("It was not sent.");
    case S::uncertain:
      return "May or may not have been sent — check the chat." +
             (item.detail ? " " + *item.detail : std::string());
    case S::cancelled:
      return item.detail.value_or("Cancelled. It was not sent.");
  }
  return {};
}

std::string when(Date date, Date now, const QLocale& locale, const QTimeZone& zone) {
  auto local = [&](Date d) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count(), zone);
  };
  QDateTime at = local(date);
  QDateTime today = local(now);
  std::string time = locale.toString(at.time(), QLocale::ShortFormat).toStdString();
  // Counts calendar days in the given zone, not spans of 24 hours: from 23:50 to 00:10 the next
  // day is one day, so it reads "Tomorrow".
  qint64 days = today.date().daysTo(at.date());
  if (days == 0) return "Today at " + time;
  if (days == 1) return "Tomorrow at " + time;
  if (days == -1) return "Yesterday at " + time;
  QString day = at.date().year() == today.date().year()
                    ? locale.toString(at.date(), QStringLiteral("ddd d MMM"))
                    : locale.toString(at.date(), QLocale::ShortFormat);
  return day.toStdString() + " at " + time;
}

std::string by(const ScheduledItem& item) {
  if (item.agent) return "By " + *item.agent;
  // A handleID without an agent name still marks an agent's message; only when both are absent is
  // it the person's.
  return item.handleID ? "By an agent" : "By you";
}

std::string scheduledBy(const ScheduledItem& item) {
  if (item.agent) return *item.agent;
  return item.handleID ? "An agent" : "You";
}

PillLook pill(Store::ScheduledState state) {
  using S = Store::ScheduledState;
  using C = ColorRole;
  switch (state) {
    case S::scheduled:
      return {"Waiting", C::accent, C::accentSoft, std::nullopt};
    case S::sending:
      return {"Sending", C::liveText, C::liveFill, C::liveDot};
    case S::sent:
      return {"Sent", C::liveText, C::liveFill, std::nullopt};
    case S::missed:
      return {"Missed", C::danger, C::chip, std::nullopt};
    case S::failed:
      return {"Not sent", C::danger, C::chip, std::nullopt};
    case S::uncertain:
      return {"Check the chat", C::waitIcon, C::waitFill, std::nullopt};
    case S::cancelled:
      return {"Cancelled", C::text3, C::chip, std::nullopt};
  }
  return {};
}

}  // namespace ScheduledWords

ScheduledModel::ScheduledModel(EnginePort& engine, Alerts& alerts, Clock clock, QLocale locale,
                               QTimeZone zone)
    : engine_(engine),
      alerts_(alerts),
      clock_(std::move(clock)),
      locale_(std::move(locale)),
      zone_(std::move(zone)),
      alive_(std::make_shared<ScheduledModel*>(this)) {}

ScheduledModel::~ScheduledModel() {
  *alive_ = nullptr;
}

// The id is not checked against the list. One that is not listed makes current() empty, and the
// next reload picks another.
void ScheduledModel::setSelected(std::optional<std::string> id) {
  if (id == selected_) return;
  selected_ = std::move(id);
  changed();
}

std::vector<ScheduledItem> ScheduledModel::waiting() const {
  std::vector<ScheduledItem> out;
  for (const auto& item : items_)
    if (!isFinished(item.state)) out.push_back(item);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.sendAt < b.sendAt; });
  return out;
}

std::vector<ScheduledItem> ScheduledModel::history() const {
  std::vector<ScheduledItem> out;
  for (const auto& item : items_)
    if (isFinished(item.state)) out.push_back(item);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.sendAt > b.sendAt; });
  return out;
}

// Returns a copy, so the result stays valid when a reload replaces the list.
std::optional<ScheduledItem> ScheduledModel::current() const {
  if (!selected_) return std::nullopt;
  for (const auto& item : items_)
    if (item.id == *selected_) return item;
  return std::nullopt;
}

// One read runs at a time. Calls made during it only set again_, so three of them lead to one more
// read, which sees what changed after the first began.
void ScheduledModel::reload() {
  if (!shown) return;
  if (loading_) {
    again_ = true;
    return;
  }
  loading_ = true;
  engine_.personScheduled(true, [alive = alive_](std::vector<ScheduledItem> fresh) {
    ScheduledModel* self = *alive;
    if (!self) return;
    bool changedItems = fresh != self->items_;
    if (changedItems) self->items_ = std::move(fresh);
    // Covers both no selection and a selected item that left the list. The earliest waiting item
    // is taken, else the latest finished one; with an empty list the selection is cleared.
    if (!self->current()) {
      auto waiting = self->waiting();
      auto history = self->history();
      std::optional<std::string> next;
      if (!waiting.empty())
        next = waiting.front().id;
      else if (!history.empty())
        next = history.front().id;
      if (next != self->selected_) {
        self->selected_ = std::move(next);
        changedItems = true;
      }
    }
    // loading_ is still set here, so a reload() made from onChange is noted in again_ and runs
    // below instead of starting a second read inside this one.
    if (changedItems) self->changed();
    self->loading_ = false;
    if (self->again_) {
      self->again_ = false;
      self->reload();
    }
  });
}

// Nothing is changed before the person agrees. The list is not edited here either: the item's new
// state arrives with the reload after the engine's answer.
void ScheduledModel::cancel(const ScheduledItem& item) {
  std::string detail = "It won’t be sent.";
  if (item.agent || item.handleID)
    detail += " The agent chat that scheduled it is told, if it can still see the chat.";
  if (!alerts_.ask(
          {"Cancel the send to " + item.label + "?", detail, "Cancel Send", true, "Keep It"}))
    return;
  setWorking(true);
  engine_.cancelScheduledAsPerson(item.id, [alive = alive_](bool cancelled) {
    ScheduledModel* self = *alive;
    if (!self) return;
    // False means the item had stopped waiting before the engine got the request, for example
    // because its send time came while the question was open.
    if (!cancelled)
      self->alerts_.warn(
          "The send was not cancelled",
          problemText(ParlorixError(ErrorCode::unavailable,
                                    "It is no longer waiting: it may be sending already.")));
    // Runs after a refusal too, since the item's state here is then out of date.
    self->reload();
    self->setWorking(false);
  });
}

void ScheduledModel::sendNow(const ScheduledItem& item) {
  std::string when = ScheduledWords::when(item.sendAt, clock_(), locale_, zone_);
  // The phrase stands in mid-sentence, so "Tomorrow at 10:45" becomes "tomorrow at 10:45". The
  // cast to unsigned char is needed because tolower is undefined for negative values, which the
  // bytes of non-ASCII text can have.
  if (!when.empty()) when[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(when[0])));
  if (!alerts_.ask({"Send to " + item.label + " now?",
                    "It goes now instead of " + when + ", with the same checks as at its time.",
                    "Send Now", false, "Cancel"}))
    return;
  setWorking(true);
  // The answer is about the item still waiting, not about delivery; how the send ended shows in
  // the item's state after a reload.
  engine_.sendScheduledNow(item.id, [alive = alive_](bool sent) {
    ScheduledModel* self = *alive;
    if (!self) return;
    if (!sent)
      self->alerts_.warn(
          "It was not sent now",
          problemText(ParlorixError(ErrorCode::unavailable, "It is no longer waiting.")));
    self->reload();
    self->setWorking(false);
  });
}

void ScheduledModel::setWorking(bool working) {
  // Setting the same value again does not call onChange.
  if (working == working_) return;
  working_ = working;
  changed();
}

void ScheduledModel::changed() {
  if (onChange) onChange();
}

}  // namespace parlorix
