/*
 * Paints the small controls of the settings pages by hand and builds the rows and cards that hold
 * them. Colours are looked up during painting, so a change of theme needs only a repaint. The
 * switch keeps its state in the button's own checked flag. Segments, tabs and swatches carry a
 * selected mark that a click does not move: a tab waits for setSelected, the other two show a new
 * choice only when built again. The layout helpers return widgets without a parent, so the caller
 * has to place them.
 */
#include "ParlorixUI/widgets/SettingsParts.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ParlorixUI/model/SettingsPanes.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Shapes.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QColor rgb(Rgb c) {
  return QColor(c.red, c.green, c.blue);
}

}  // namespace

SettingsSwitch::SettingsSwitch(bool on, const std::string& title, std::function<void(bool)> changed,
                               QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(on);
  setAccessibleName(Style::text(title));
  setCursor(Qt::PointingHandCursor);
  // Connected after setChecked, so the starting value is not reported as a change. Later toggles
  // are, whether they come from a click or from code.
  connect(this, &QAbstractButton::toggled, this,
          [changed = std::move(changed)](bool value) { changed(value); });
}

QSize SettingsSwitch::sizeHint() const {
  return {38, 22};
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel inside the 38 by 22 hint; the radius of 10.5 is half the track's height,
  // which makes both ends half circles.
  QRectF track(0.5, 0.5, 37, 21);
  Shapes::roundedFill(
      p, track, 10.5,
      isChecked() ? Style::color(ColorRole::accent) : Style::color(ColorRole::segment));
  p.setBrush(QColor(Qt::white));
  // The knob is 18 wide: off it spans 2 to 20, on 18 to 36, leaving 2 pixels to the widget's edge
  // either way.
  double x = isChecked() ? 18 : 2;
  p.drawEllipse(QRectF(x, 2, 18, 18));
}

Segments::Segments(std::vector<std::string> titles, int selected, std::function<void(int)> chosen,
                   QWidget* parent)
    : SegmentedControl(parent),
      titles_(std::move(titles)),
      selected_(selected),
      chosen_(std::move(chosen)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// All segments share the width of the widest title plus 24. Titles are measured in the medium
// weight, and the padding also takes up what the semibold of the selected one adds.
int Segments::segmentWidth() const {
  QFontMetrics metrics(Style::font(12, FontWeight::medium));
  int widest = 0;
  for (const auto& t : titles_)
    widest = std::max(widest, metrics.horizontalAdvance(Style::text(t)));
  return widest + 24;
}

QSize Segments::sizeHint() const {
  // The 4 is the 2 pixel margin at both ends: three titles, the widest 50, give 3 * 74 + 4 = 226.
  return {segmentWidth() * static_cast<int>(titles_.size()) + 4, 26};
}

void Segments::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Shapes::roundedFill(p, QRectF(rect()), 7, Style::color(ColorRole::segment));
  int w = segmentWidth();
  for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
    // The same rectangle as segmentRect returns; change both together, or the painted cells and
    // the reported ones drift apart.
    QRectF cell(2 + i * w, 2, w, height() - 4);
    bool on = i == selected_;
    if (on) {
      p.setBrush(Style::color(ColorRole::segmentOn));
      p.drawRoundedRect(cell, 5, 5);
    }
    p.setPen(Style::color(on ? ColorRole::text : ColorRole::text2));
    p.setFont(Style::font(12, on ? FontWeight::semibold : FontWeight::medium));
    p.drawText(cell, Qt::AlignCenter, Style::text(titles_[i]));
    // The text pen must not stay set, or the selected cell's fill in a later pass would get an
    // outline.
    p.setPen(Qt::NoPen);
  }
  paintFocus(p);
}

QRectF Segments::segmentRect(int index) const {
  int w = segmentWidth();
  return {2.0 + index * w, 2, double(w), height() - 4.0};
}

QString Segments::segmentTitle(int index) const {
  // The index is not checked: it has to lie between 0 and segmentCount() - 1.
  return Style::text(titles_[static_cast<std::size_t>(index)]);
}

SettingsTabButton::SettingsTabButton(const std::string& title, const std::string& icon,
                                     bool selected, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), selected_(selected) {
  setText(Style::text(title));
  setAccessibleName(Style::text(title));
  setFont(Style::font(11));
  setSelected(selected);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsTabButton::setSelected(bool selected) {
  selected_ = selected;
  // Says in words what sighted users see from the accent colour; an unselected tab has an empty
  // description.
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  update();
}

QSize SettingsTabButton::sizeHint() const {
  // As wide as its title in the desktop's font, never narrower than 76.
  return {std::max(76, fontMetrics().horizontalAdvance(text()) + 12), 46};
}

void SettingsTabButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void SettingsTabButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Starts out invalid and stays so for a tab neither selected nor hovered, which then gets no
  // background. Selection wins over hovering.
  QColor tint;
  if (selected_) {
    tint = Style::color(ColorRole::accent);
    tint.setAlphaF(0.15);
  } else if (hovering_) {
    tint = Style::color(ColorRole::text);
    tint.setAlphaF(0.06);
  }
  if (tint.isValid()) Shapes::roundedFill(p, QRectF(rect()), 7, tint);
  QColor ink = Style::color(selected_ ? ColorRole::accent : ColorRole::text2);
  p.drawPixmap(QPoint((width() - 18) / 2, 6), Style::icon(icon_, ink, 18, devicePixelRatioF()));
  p.setFont(font());
  p.setPen(ink);
  p.drawText(QRectF(2, 27, width() - 4, 16), Qt::AlignCenter, text());
}

// The selection is fixed here; there is no setter, so showing another choice takes a new swatch.
AppearanceSwatch::AppearanceSwatch(AppearanceChoice choice, bool selected, QWidget* parent)
    : QAbstractButton(parent), choice_(choice), selected_(selected) {
  setFixedSize(150, 96);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(Style::text(Appearance::title(choice)));
  if (selected) setAccessibleDescription(QStringLiteral("selected"));
}

QSize AppearanceSwatch::sizeHint() const {
  return {150, 96};
}

void AppearanceSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 10, 10);
  // Keeps the square fills below inside the rounded corners.
  p.setClipPath(clip);
  double x = 0;
  for (const auto& half : AppearancePane::halves(choice_, width())) {
    auto colors = AppearancePane::colors(half.dark);
    QRectF area(x, 0, half.width, height());
    p.fillRect(area, rgb(colors.background));
    p.setPen(Qt::NoPen);
    // A window's title band, as this desktop draws one: a strip across the
    // top with the close button at its right end.
    p.setBrush(rgb(colors.shortBar));
    p.setOpacity(0.5);
    p.drawRect(QRectF(x, 0, half.width, 16));
    p.setOpacity(1);
    // Only the part that reaches the right edge gets the button, with a pixel of tolerance for
    // fractions. With two parts of 75 in a width of 150, the first ends at 75 and gets none, the
    // second ends at 150 and gets it at 133.
    if (x + half.width >= width() - 1) p.drawEllipse(QRectF(x + half.width - 17, 4, 8, 8));
    p.setBrush(rgb(colors.longBar));
    p.drawRoundedRect(QRectF(x + 10, 23, half.width - 20, 8), 3, 3);
    p.setBrush(rgb(colors.shortBar));
    p.drawRoundedRect(QRectF(x + 10, 37, 40, 8), 3, 3);
    x += half.width;
  }
  p.setClipping(false);
  QPen pen(Style::color(selected_ ? ColorRole::accent : ColorRole::border), selected_ ? 3 : 1);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Half the pen's width, 1.5 when selected and 0.5 otherwise, keeps the whole stroke inside the
  // widget.
  double inset = pen.widthF() / 2;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
}

namespace SettingsLayout {

// An empty detail, a null control or a null `under` is left out. Those given become children of
// the row through its layouts and are deleted with it.
QWidget* row(const std::string& title, const std::string& detail, QWidget* control, int margins,
             QWidget* under) {
  auto* line = new QWidget;
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(margins, margins, margins, margins);
  h->setSpacing(16);
  auto* words = new QVBoxLayout;
  words->setSpacing(3);
  words->addWidget(new TextLabel(title, 13, FontWeight::semibold, ColorRole::text));
  if (!detail.empty()) words->addWidget(new Explanation(detail));
  if (under) words->addWidget(under);
  // The stretch gives the words all spare width, which pushes the control to the right end.
  h->addLayout(words, 1);
  h->addSpacing(8);
  if (control) h->addWidget(control, 0, Qt::AlignVCenter);
  return line;
}

QWidget* divider() {
  auto* line = new Card(0, ColorRole::line, std::nullopt);
  line->setFixedHeight(1);
  return line;
}

QWidget* card(const std::vector<QWidget*>& rows, bool dividers) {
  auto* surface = new Card(10, ColorRole::card, ColorRole::line);
  auto* column = new QVBoxLayout(surface);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Lines go only between rows: three rows get two, a single row none.
    if (i > 0 && dividers) column->addWidget(divider());
    column->addWidget(rows[i]);
  }
  return surface;
}

}  // namespace SettingsLayout

}  // namespace parlorix
