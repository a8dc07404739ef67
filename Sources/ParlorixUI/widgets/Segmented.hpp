// A row of segments of which one is chosen, the base of every segmented
// control. Reached with Tab; the arrow keys choose the neighbouring
// segment, Space and Enter the chosen one again; a click chooses the
// segment under it. Screen readers meet a group of radio buttons, each
// named by its title. The control keeps no choice of its own: it shows
// what its owner says is chosen and hands every choice to the owner.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstddef>

class QPainter;

namespace parlorix {

// The place of `value` among a control's segment values; -1 when absent.
template <class T, std::size_t N>
int segmentOf(const T (&values)[N], const T& value) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i] == value) return static_cast<int>(i);
  return -1;
}

class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(QWidget* parent = nullptr);

  virtual int segmentCount() const = 0;
  virtual QRectF segmentRect(int index) const = 0;
  virtual QString segmentTitle(int index) const = 0;
  // -1 when none is chosen.
  virtual int chosenSegment() const = 0;
  // Also for the chosen one: the owner decides what that means.
  virtual void choose(int index) = 0;

 protected:
  // With the keyboard focus, a ring around the chosen segment, over the
  // painting.
  void paintFocus(QPainter& p) const;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace parlorix
