// A top-level window whose frame a model drives (WindowFrame), and the two
// moves every window of the interface makes: centring on the screen and
// coming to the front with the focus.
#pragma once

#include <QWidget>

#include "ParlorixUI/model/MainShell.hpp"
#include "ParlorixUI/widgets/WindowActivation.hpp"

namespace parlorix {

// Centres the window, at `size`, on the primary screen's free area.
void centerOnScreen(QWidget& window, QSize size);
// Shows the window and brings it to the front with the focus, handing the
// window system the launcher's token a second start left, if any.
WindowActivation::Way bringToFront(QWidget& window);

// Makes the interface's own top-level windows read as windows to a screen
// reader (frame, or dialog for a tool window such as a card), not as a
// plain client area. Each window's constructor calls it on itself.
void useWindowRole(QWidget& window);

class FramedWindow : public QWidget, public WindowFrame {
 public:
  explicit FramedWindow(QWidget* parent = nullptr) : QWidget(parent) { useWindowRole(*this); }

  WindowSize contentSize() const override { return {width(), height()}; }
  void setContentSize(WindowSize size) override { resize(size.width, size.height); }
  void setMinimumContentSize(WindowSize size) override { setMinimumSize(size.width, size.height); }
  bool isVisible() const override { return QWidget::isVisible(); }
  void center() override { centerOnScreen(*this, size()); }
  void bringForward() override { bringToFront(*this); }
};

}  // namespace parlorix
