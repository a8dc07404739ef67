/*
 * Compares each list with the states remembered from the one before, by item id, and words a
 * notice for the changes that matter to the person. The remembered map is replaced on every call,
 * so changes() must see the lists in the order they were read. A skipped state, such as going from
 * scheduled straight to sent, still gives the notice for the state reached.
 */
#include "ParlorixUI/model/ScheduledNotices.hpp"

#include <QDateTime>

namespace parlorix {

ScheduledNotices::ScheduledNotices(QLocale locale, QTimeZone zone)
    : locale_(std::move(locale)), zone_(std::move(zone)) {}

std::vector<ScheduledNotice> ScheduledNotices::changes(const std::vector<ScheduledItem>& items) {
  using State = Store::ScheduledState;
  std::map<std::string, State> fresh;
  for (const auto& item : items)
    fresh.emplace(item.id, item.state);
  // Without this, every item already in the outbox would be announced as new at the first call.
  if (!known_) {
    known_ = std::move(fresh);
    return {};
  }
  std::vector<ScheduledNotice> notices;
  for (const auto& item : items) {
    auto old = known_->find(item.id);
    // An id seen for the first time passes this test in any state, so an item that first appears
    // as sent still gets its notice.
    if (old != known_->end() && old->second == item.state) continue;
    // A file that also carries text is called a message.
    const std::string noun = item.fileName && !item.text ? "A file" : "A message";
    // An agent's message whose agent chat has no name left still is an
    // agent's, never the person's.
    std::optional<std::string> agent = item.agent;
    if (!agent && item.handleID) agent = "An agent";
    switch (item.state) {
      case State::scheduled:
        // Only an agent's item with a new id is announced; the person's own is not, nor is an item
        // that returns to scheduled from another state.
        if (old == known_->end() && agent) {
          auto when = QDateTime::fromMSecsSinceEpoch(
              std::chrono::duration_cast<std::chrono::milliseconds>(item.sendAt.time_since_epoch())
                  .count(),
              zone_);
          auto words = locale_.toString(when.date(), QLocale::ShortFormat) + " " +
                       locale_.toString(when.time(), QLocale::ShortFormat);
          notices.push_back({*agent + " scheduled a message to " + item.label,
                             "It goes " + words.toStdString() + ".", item.id, true});
        }
        break;
      case State::sent:
        notices.push_back({"Sent to " + item.label,
                           noun + " scheduled" +
                               (item.agent      ? " by " + *item.agent
                                : item.handleID ? " by an agent"
                                                : "") +
                               " went.",
                           item.id, false});
        break;
      case State::missed:
        notices.push_back({"Not sent to " + item.label,
                           noun + " missed its deadline and was not sent.", item.id, false});
        break;
      case State::failed:
        notices.push_back({"Not sent to " + item.label,
                           item.detail.value_or("WhatsApp did not take it."), item.id, false});
        break;
      case State::uncertain:
        notices.push_back(
            {"Maybe sent to " + item.label,
             "Parlorix can’t tell whether it went. Check the chat before sending it again.",
             item.id, false});
        break;
      // These give no notice, but the state is still remembered for the next comparison.
      case State::sending:
      case State::cancelled:
        break;
    }
  }
  // Ids missing from this list are forgotten, which keeps the map from growing.
  known_ = std::move(fresh);
  return notices;
}

bool ScheduledNoticesSetting::on(const Defaults& defaults) {
  return defaults.boolean(key).value_or(true);
}

void ScheduledNoticesSetting::setOn(Defaults& defaults, bool on) {
  defaults.setBoolean(key, on);
}

}  // namespace parlorix
