// Small pieces the main window's pages share: a painted surface, a line,
// the reach control, the reach filter, the reach badge with its menu, and
// the segmented look they have in common.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "ParlorixUI/model/MainModel.hpp"
#include "ParlorixUI/model/Theme.hpp"
#include "ParlorixUI/widgets/Segmented.hpp"

class QLayout;
class QVBoxLayout;

namespace parlorix {

// Fills itself with a palette role; the pages and columns stand on it.
class Surface : public QWidget {
  Q_OBJECT

 public:
  explicit Surface(ColorRole fill, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ColorRole fill_;
};

// A one-pixel line in Theme.line, across or down.
class Divider : public QWidget {
  Q_OBJECT

 public:
  explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Hidden, Listed, Ask, Readable; never the default. Shows the reach its
// owner passes and keeps it until the owner passes another.
class ReachControl : public SegmentedControl {
  Q_OBJECT

 public:
  ReachControl(Reach reach, std::function<void(Reach)> set, QWidget* parent = nullptr);
  Reach reach() const { return reach_; }
  QSize sizeHint() const override;
  int segmentCount() const override { return 4; }
  QRectF segmentRect(int index) const override;
  QString segmentTitle(int index) const override;
  int chosenSegment() const override;
  void choose(int index) override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Reach reach_;
  std::function<void(Reach)> set_;
};

// All, Readable, Ask, Listed, Hidden with their counts, over the model's
// filter.
class ReachFilter : public SegmentedControl {
  Q_OBJECT

 public:
  explicit ReachFilter(MainModel& model, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Titles and values of the five segments, in order.
  static const std::vector<std::pair<std::string, std::optional<Reach>>>& segments();
  int segmentCount() const override { return static_cast<int>(segments().size()); }
  QRectF segmentRect(int index) const override;
  QString segmentTitle(int index) const override;
  int chosenSegment() const override;
  void choose(int index) override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<QRectF> rects() const;
  QString label(std::size_t index) const;
  MainModel& model_;
};

// A pop-up picker drawn from the palette: its current item and a chevron on
// a soft rounded field.
class PickerBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PickerBox(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Column titles of a table drawn from the palette, with a line below.
class PlainHeader : public QHeaderView {
  Q_OBJECT

 public:
  explicit PlainHeader(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override;
  void paintEvent(QPaintEvent* event) override;
  // Room for the title as paintSection draws it.
  QSize sectionSizeFromContents(int section) const override;
};

// The menu over a chat's reach: the default and the four reaches, the one
// from the chat's own rule checked.
void showReachMenu(QWidget* anchor, QPoint at, const PersonChat& chat, Reach defaultReach,
                   std::function<void(ReachChoice)> set);

// Paints the 106 x 22 reach badge of a chat in `rect`.
void paintReachBadge(QPainter& p, const QRectF& rect, Reach reach, qreal ratio);
// Where such a badge draws its title, between its symbol and its chevron,
// and in which font.
QRectF reachBadgeTitleRect(const QRectF& rect);
QFont reachBadgeFont();

// A vertically scrolling column on `fill` inside `owner`, padded 20 with
// `spacing` between its sections; gives the column's layout.
QVBoxLayout* scrollingColumn(QWidget* owner, ColorRole fill, int spacing);

// Replaces everything in `layout` with nothing; the widgets go later, so a
// click that caused the rebuild can finish.
void clearLayout(QLayout* layout);

}  // namespace parlorix
