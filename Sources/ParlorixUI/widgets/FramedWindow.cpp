/*
 * Centres a window on the primary screen, brings it to the front, and gives marked windows a
 * window or dialog role for screen readers through an accessibility factory.
 */
#include "ParlorixUI/widgets/FramedWindow.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QScreen>

namespace parlorix {

void centerOnScreen(QWidget& window, QSize size) {
  if (auto* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    // A 520 by 560 window goes 260 left of and 280 above the centre point.
    window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
}

namespace {

constexpr const char* windowRoleKey = "parlorixWindowRole";

QAccessibleInterface* windowRole(const QString&, QObject* object) {
  auto* window = qobject_cast<QWidget*>(object);
  // Only the windows that asked: a control made without a parent is a
  // window too until it is placed.
  if (!window || !window->property(windowRoleKey).toBool()) return nullptr;
  Qt::WindowType type = window->windowType();
  bool dialog = type == Qt::Tool || type == Qt::Dialog;
  return new QAccessibleWidget(window, dialog ? QAccessible::Dialog : QAccessible::Window);
}

}  // namespace

void useWindowRole(QWidget& window) {
  // The static installs the factory once, however many windows call this; the property then marks
  // each window for it.
  static const bool installed = [] {
    QAccessible::installFactory(windowRole);
    return true;
  }();
  (void)installed;
  window.setProperty(windowRoleKey, true);
}

WindowActivation::Way bringToFront(QWidget& window) {
  return WindowActivation::raise(window, WindowActivation::take());
}

}  // namespace parlorix
