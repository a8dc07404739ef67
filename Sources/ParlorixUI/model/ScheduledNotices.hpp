// Turns successive lists of scheduled sends into the notices their changes
// call for: an agent's freshly scheduled message (with "Cancel Send"), and
// every send that went, missed its deadline, failed or may have gone.
// Interface thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>
#include <QTimeZone>

#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/ScheduledKeeper.hpp"

namespace parlorix {

struct ScheduledNotice {
  std::string title;
  std::string body;
  std::string id;
  bool cancellable = false;
  friend bool operator==(const ScheduledNotice&, const ScheduledNotice&) = default;
};

class ScheduledNotices {
 public:
  explicit ScheduledNotices(QLocale locale = QLocale::system(),
                            QTimeZone zone = QTimeZone::systemTimeZone());
  // Records the states of `items` and returns the notices, in list order.
  // The first list only records.
  std::vector<ScheduledNotice> changes(const std::vector<ScheduledItem>& items);

 private:
  QLocale locale_;
  QTimeZone zone_;
  std::optional<std::map<std::string, Store::ScheduledState>> known_;
};

// The person's switch for these notices; on unless stored off.
namespace ScheduledNoticesSetting {
inline constexpr std::string_view key = "ParlorixScheduledNotices";
bool on(const Defaults& defaults);
void setOn(Defaults& defaults, bool on);
}  // namespace ScheduledNoticesSetting

// The scheduled-send side the application controller drives: the keeper's
// passes and quit, and the notices, posted while the switch is on.
class ScheduledSide : public ScheduledPort {
 public:
  ScheduledSide(ScheduledKeeper& keeper, NotifierPort& notifier, const Defaults& defaults,
                ScheduledNotices notices = ScheduledNotices())
      : keeper_(keeper), notifier_(notifier), defaults_(defaults), notices_(std::move(notices)) {}
  void plan() override { keeper_.plan(); }
  void stop(std::function<void()> done) override {
    keeper_.stop();
    if (done) done();
  }
  void notice(const std::vector<ScheduledItem>& items) override {
    // Followed even while the switch is off, so turning it on replays
    // nothing.
    auto notices = notices_.changes(items);
    if (!ScheduledNoticesSetting::on(defaults_)) return;
    for (auto& n : notices)
      notifier_.post(n.title, n.body, n.id, n.cancellable);
  }

 private:
  ScheduledKeeper& keeper_;
  NotifierPort& notifier_;
  const Defaults& defaults_;
  ScheduledNotices notices_;
};

}  // namespace parlorix
