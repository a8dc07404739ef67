// The Schedule page's model: the outbox as the person sees it, split into
// the messages still waiting and the finished ones, one of them selected,
// and the two things the person can do to a waiting message. Interface
// thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>
#include <QTimeZone>

#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixUI/model/PanelPresentation.hpp"
#include "ParlorixUI/model/Ports.hpp"
#include "ParlorixUI/model/ProblemText.hpp"

namespace parlorix {

// The words of one scheduled message.
namespace ScheduledWords {
std::string what(const ScheduledItem& item);
std::string explanation(const ScheduledItem& item);
// "Today at 10:45", "Tomorrow at …", "Yesterday at …", else the day and
// " at " and the time; the year shows only when it is not this year's.
std::string when(Date date, Date now, const QLocale& locale = QLocale::system(),
                 const QTimeZone& zone = QTimeZone::systemTimeZone());
// Who scheduled it, for the list's rows: "By you" or "By " and the agent;
// an agent's message whose agent chat has no name reads "By an agent".
std::string by(const ScheduledItem& item);
// The detail's "Scheduled by" value.
std::string scheduledBy(const ScheduledItem& item);
// The state's small coloured label.
PillLook pill(Store::ScheduledState state);
}  // namespace ScheduledWords

class ScheduledModel {
 public:
  ScheduledModel(EnginePort& engine, Alerts& alerts, Clock clock,
                 QLocale locale = QLocale::system(), QTimeZone zone = QTimeZone::systemTimeZone());
  ScheduledModel(const ScheduledModel&) = delete;
  ScheduledModel& operator=(const ScheduledModel&) = delete;
  ~ScheduledModel();

  const std::vector<ScheduledItem>& items() const { return items_; }
  const std::optional<std::string>& selected() const { return selected_; }
  void setSelected(std::optional<std::string> id);
  bool working() const { return working_; }
  // Not finished, due first first; finished, latest first. Equal send
  // times keep the engine's order.
  std::vector<ScheduledItem> waiting() const;
  std::vector<ScheduledItem> history() const;
  // The selected item, when it is listed.
  std::optional<ScheduledItem> current() const;

  // The main window is open; reloads are allowed.
  bool shown = false;
  void reload();
  void cancel(const ScheduledItem& item);
  void sendNow(const ScheduledItem& item);

  // Called after `items`, `selected` or `working` changed.
  std::function<void()> onChange;

 private:
  void setWorking(bool working);
  void changed();

  EnginePort& engine_;
  Alerts& alerts_;
  Clock clock_;
  QLocale locale_;
  QTimeZone zone_;
  std::shared_ptr<ScheduledModel*> alive_;
  std::vector<ScheduledItem> items_;
  std::optional<std::string> selected_;
  bool working_ = false;
  bool loading_ = false;
  bool again_ = false;
};

}  // namespace parlorix
