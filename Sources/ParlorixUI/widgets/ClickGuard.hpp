// Puts a window's rebuild off while a mouse button is held over it.
// Snapshots come many times a second beside a busy agent; a control made
// anew between the press and the release of a click loses the click. Lives
// on the interface thread with the widget it guards.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace parlorix {

class ClickGuard : public QObject {
 public:
  // `again` runs on the loop's next turn after the held button is up.
  ClickGuard(QWidget& owner, std::function<void()> again);
  ~ClickGuard() override;
  // True while a button is held and the owner shows: the caller leaves its
  // widgets as they are, and `again` runs once the click is over.
  bool holds();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& owner_;
  std::function<void()> again_;
  bool waiting_ = false;
};

}  // namespace parlorix
