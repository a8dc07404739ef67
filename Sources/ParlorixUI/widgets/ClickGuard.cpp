/*
 * Postpones a rebuild by watching the whole application for the next mouse release. holds arms the
 * filter at most once, however often it is asked, and eventFilter disarms it before queueing the
 * callback, which may call holds again and arm it anew.
 */
#include "ParlorixUI/widgets/ClickGuard.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace parlorix {

ClickGuard::ClickGuard(QWidget& owner, std::function<void()> again)
    : QObject(&owner), owner_(owner), again_(std::move(again)) {}

ClickGuard::~ClickGuard() {
  if (waiting_) qApp->removeEventFilter(this);
}

// A hidden owner has no click to lose, so it is never held.
bool ClickGuard::holds() {
  if (!owner_.isVisible() || QApplication::mouseButtons() == Qt::NoButton) return false;
  if (!waiting_) qApp->installEventFilter(this);
  waiting_ = true;
  return true;
}

bool ClickGuard::eventFilter(QObject* watched, QEvent* event) {
  if (waiting_ && event->type() == QEvent::MouseButtonRelease) {
    waiting_ = false;
    qApp->removeEventFilter(this);
    // After the release has reached its control.
    QMetaObject::invokeMethod(
        this, [this] { again_(); }, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace parlorix
