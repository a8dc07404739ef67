// The main window's Schedule page: the waiting and finished sends on the
// left, the selected one's detail on the right, or the empty state. It keeps
// nothing of its own and is rebuilt from the page model when that changes.
#pragma once

#include <QWidget>

#include <functional>

#include "ParlorixUI/model/ScheduledModel.hpp"

class QVBoxLayout;

namespace parlorix {

class ScheduledPageView : public QWidget {
  Q_OBJECT

 public:
  ScheduledPageView(ScheduledModel& model, Clock clock, std::function<void(ChatKey)> openChat,
                    QWidget* parent = nullptr);
  ~ScheduledPageView() override;
  // Draws the model's current lists again.
  void rebuild();

 private:
  QWidget* list();
  QWidget* detail();

  ScheduledModel& model_;
  Clock clock_;
  std::function<void(ChatKey)> openChat_;
  QWidget* content_ = nullptr;
};

}  // namespace parlorix
