// The Send Later sheet: the person picks when the composer's message goes
// and, if they like, a deadline after which it must not go at all. It knows
// nothing of chats: it checks the two times and hands them to `schedule`,
// and closes on success or shows why not.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Ports.hpp"

class QDateTimeEdit;

namespace parlorix {

class Explanation;
class StyledButton;
class TextLabel;

class SendLaterSheet : public QWidget {
  Q_OBJECT

 public:
  // `done` gets none on success, else the text of why not.
  using Schedule = std::function<void(Date sendAt, std::optional<Date> sendBy,
                                      std::function<void(std::optional<std::string>)> done)>;
  SendLaterSheet(std::string summary, Schedule schedule, Clock clock, QWidget* parent = nullptr);

  Date sendAt() const;
  Date sendBy() const;
  bool hasDeadline() const { return hasDeadline_; }
  bool working() const { return working_; }
  std::optional<std::string> problem() const { return problem_; }
  void setSendAt(Date date);
  void setHasDeadline(bool on);
  void submit();
  // Called when the sheet closes (Cancel, Escape or a scheduled message).
  std::function<void()> onClose = [] {};

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  // Shows at once why the chosen times cannot be scheduled, or nothing.
  void recheck();

  Schedule schedule_;
  Clock clock_;
  bool hasDeadline_ = false;
  bool working_ = false;
  std::optional<std::string> problem_;
  std::shared_ptr<SendLaterSheet*> alive_;
  QDateTimeEdit* sendAtEdit_;
  QDateTimeEdit* sendByEdit_;
  struct Segment {
    StyledButton* button;
    bool on;
    bool chosen;
  };
  std::vector<Segment> segments_;
  Explanation* explanation_;
  TextLabel* problemLabel_;
  StyledButton* scheduleButton_;
  QWidget* spinner_;
};

}  // namespace parlorix
