#include "ParlorixUI/widgets/FramedWindow.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace parlorix {

void centerOnScreen(QWidget& window, QSize size) {
  if (auto* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
}

WindowActivation::Way bringToFront(QWidget& window) {
  return WindowActivation::raise(window, WindowActivation::take());
}

}  // namespace parlorix
