/*
 * Gives a row of segments the behaviour of a radio group for keyboard, mouse and assistive
 * technology. Arrow keys, clicks and accessible presses all end in choose, so a selection takes
 * one path whatever its source. Segments are not widgets but indexes from 0 to segmentCount() - 1,
 * so two accessible classes stand in for them: one for the group, one for each segment. These read
 * the control's current state on every query and keep no copy of it. A chosen index below 0 means
 * that no segment is chosen.
 */
#include "ParlorixUI/widgets/Segmented.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <vector>

#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// One segment as a radio button of its control.
class SegmentAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  SegmentAccessible(SegmentedControl* control, int index) : control_(control), index_(index) {}

  // The control pointer turns null when the control is destroyed, and the index can fall out of
  // range if the segment count shrinks. Methods that use a segment check this first.
  bool isValid() const override { return control_ && index_ < control_->segmentCount(); }
  // A segment has no QObject behind it; clients reach it through its parent.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return control_ ? control_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(control_);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? control_->segmentTitle(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // Rounds outwards to whole pixels: a segment from 10.5 to 30.5 is reported as 10 to 31, so no
    // part of it is left out.
    QRect local = control_->segmentRect(index_).toAlignedRect();
    return {control_->mapToGlobal(local.topLeft()), local.size()};
  }
  QAccessible::Role role() const override { return QAccessible::RadioButton; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.checkable = true;
    s.checked = control_->chosenSegment() == index_;
    s.focusable = true;
    // Keyboard focus belongs to the whole control, so it is reported on the chosen segment, in
    // step with focusChild.
    s.focused = control_->hasFocus() && s.checked;
    s.disabled = !control_->isEnabled();
    s.invisible = !control_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && isValid() && control_->isEnabled()) control_->choose(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<SegmentedControl> control_;
  int index_;
};

// The control as a group of its segments.
class SegmentedAccessible final : public QAccessibleWidget {
 public:
  explicit SegmentedAccessible(SegmentedControl* control)
      : QAccessibleWidget(control, QAccessible::Grouping) {}
  ~SegmentedAccessible() override {
    // Registering handed the segment interfaces to Qt's accessibility cache, so they are removed
    // by id and not deleted directly.
    for (auto id : ids_)
      QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return control()->segmentCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Interfaces are made on demand and in order, so that ids_[i] stays segment i: asking first
    // for child 2 creates 0, 1 and 2. The list doesn't shrink with the control; surplus entries
    // are cut off by the range check above.
    while (static_cast<int>(ids_.size()) <= index)
      ids_.push_back(QAccessible::registerAccessibleInterface(
          new SegmentAccessible(control(), static_cast<int>(ids_.size()))));
    return QAccessible::accessibleInterface(ids_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Finds only segments that child has already created; others give -1.
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (QAccessible::accessibleInterface(ids_[i]) == child) return static_cast<int>(i);
    return -1;
  }
  QAccessibleInterface* focusChild() const override {
    int chosen = control()->chosenSegment();
    return control()->hasFocus() && chosen >= 0 ? child(chosen) : nullptr;
  }

 private:
  SegmentedControl* control() const { return static_cast<SegmentedControl*>(widget()); }
  mutable std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* segmentedFactory(const QString&, QObject* object) {
  if (auto* control = qobject_cast<SegmentedControl*>(object))
    return new SegmentedAccessible(control);
  // Null tells Qt that this factory doesn't handle the object, so it goes on to others.
  return nullptr;
}

}  // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  // The static initialiser runs once, so further controls don't install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(segmentedFactory);
    return true;
  }();
  (void)installed;
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

// Draws the focus ring on the chosen segment and leaves the painter as it was. The ring is inset
// by 1 because half of its 2 pixel pen falls outside the path.
void SegmentedControl::paintFocus(QPainter& p) const {
  int at = chosenSegment();
  if (!hasFocus() || at < 0 || at >= segmentCount()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen ring(Style::color(ColorRole::accent), 2);
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(segmentRect(at).adjusted(1, 1, -1, -1), 5, 5);
  p.restore();
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  int count = segmentCount();
  // Without segments the range below would be empty and End would give -1.
  if (count == 0) return QWidget::keyPressEvent(event);
  int chosen = chosenSegment();
  // With nothing chosen, counting starts at 0. As chosen is still -1, Left or Home then selects
  // segment 0.
  int at = std::max(chosen, 0);
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      at = std::max(at - 1, 0);
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      // Stops at the end instead of wrapping: with three segments, Right on index 2 stays at 2 and
      // chooses nothing.
      at = std::min(at + 1, count - 1);
      break;
    case Qt::Key_Home:
      at = 0;
      break;
    case Qt::Key_End:
      at = count - 1;
      break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Unlike the arrows, this calls choose even when the segment is already the chosen one.
      choose(at);
      return;
    default:
      return QWidget::keyPressEvent(event);
  }
  // Like a group of radio buttons: moving is choosing.
  if (at != chosen) choose(at);
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  // Choosing on release lets a press be called off by dragging out of the control. The segment
  // under the release counts, not the one pressed.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  for (int i = 0; i < segmentCount(); ++i)
    if (segmentRect(i).contains(event->position())) {
      // The first match wins. QRectF includes its edges, so a point on a shared border goes to the
      // lower index.
      choose(i);
      return;
    }
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
  // Repaints so that the focus ring can appear, as focusOutEvent does for its removal.
  update();
  QWidget::focusInEvent(event);
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace parlorix
