/*
 * Draws the smaller custom controls and offers the layout helpers that other widgets build on. The
 * two segmented controls give their SegmentedControl base the geometry, title and chosen index of
 * each segment, and choose() passes a pick on to a callback or to the model. Neither stores the
 * new choice itself; they paint what their owner or the model holds. The picker, header and reach
 * badge compute text space from the same paddings they paint with, so a change to one number has
 * to be made in its counterpart as well.
 */
#include "ParlorixUI/widgets/MainParts.hpp"

#include <QActionGroup>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ParlorixUI/model/Looks.hpp"
#include "ParlorixUI/widgets/Shapes.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// The order of the segments from left to right. Painting, titles and choose() index this one
// array, so what is drawn at a place is also what a click there sets.
constexpr Reach reaches[] = {Reach::hidden, Reach::listed, Reach::ask, Reach::readable};

}  // namespace

Surface::Surface(ColorRole fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(fill_));
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
  if (orientation == Qt::Horizontal)
    setFixedHeight(1);
  else
    setFixedWidth(1);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::line));
}

ReachControl::ReachControl(Reach reach, std::function<void(Reach)> set, QWidget* parent)
    : SegmentedControl(parent), reach_(reach), set_(std::move(set)) {
  setAccessibleName(QStringLiteral("Agents may read this chat"));
  setFont(Style::font(12, FontWeight::semibold));
  setFixedHeight(28);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ReachControl::sizeHint() const {
  // Asks for 80 points per segment plus a 2-point margin on each side, 324 in all. The width may
  // still grow, since the horizontal policy is Expanding.
  return {4 * 80 + 4, 28};
}

// Splits whatever width there is into four equal parts inside the margin. At 324 points each part
// is 80 wide, and index 2 starts at 2 + 2 * 80 = 162. Dividing by 4.0 keeps fractions, so no
// leftover pixels gather at the right end.
QRectF ReachControl::segmentRect(int index) const {
  double width = (this->width() - 4) / 4.0;
  return {2 + index * width, 2, width, 24};
}

void ReachControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  Shapes::roundedFill(p, QRectF(rect()), 7, Style::color(ColorRole::segment));
  for (int i = 0; i < 4; ++i) {
    bool selected = reaches[i] == reach_;
    auto look = Looks::reachBadge(reaches[i], true);
    if (selected) Shapes::raisedSegment(p, segmentRect(i));
    p.setPen(Style::color(selected ? look.text : ColorRole::text3));
    p.drawText(segmentRect(i), Qt::AlignCenter, Style::text(look.title));
  }
  // Restores full opacity after the dimmed drawing of a disabled control, so the focus mark is not
  // faded with it.
  p.setOpacity(1);
  paintFocus(p);
}

QString ReachControl::segmentTitle(int index) const {
  return Style::text(Looks::reachBadge(reaches[index], true).title);
}

int ReachControl::chosenSegment() const {
  return segmentOf(reaches, reach_);
}

void ReachControl::choose(int index) {
  // Also the selected one; the control keeps its reach until the owner
  // hands it the stored one.
  if (set_ && index >= 0 && index < 4) set_(reaches[index]);
}

// The one source for order, titles and filters, from which the other methods take both index and
// count. An empty optional means no filter, so "All" is also the segment without a number.
const std::vector<std::pair<std::string, std::optional<Reach>>>& ReachFilter::segments() {
  static const std::vector<std::pair<std::string, std::optional<Reach>>> list = {
      {"All", std::nullopt},
      {"Readable", Reach::readable},
      {"Ask", Reach::ask},
      {"Listed", Reach::listed},
      {"Hidden", Reach::hidden}};
  return list;
}

ReachFilter::ReachFilter(MainModel& model, QWidget* parent)
    : SegmentedControl(parent), model_(model) {
  setAccessibleName(QStringLiteral("Show chats"));
  setFont(Style::font(12, FontWeight::semibold));
  setFixedHeight(26);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ReachFilter::label(std::size_t index) const {
  return Style::text(segments()[index].first);
}

// Measures each segment from its text: 9 points of padding on each side, the title and, for a
// reach, a gap of 4 and the count. A 50-point title with a 14-point count takes 18 + 50 + 4 + 14 =
// 86. The counts come from the model, so the rectangles are worked out anew on each call and not
// stored.
std::vector<QRectF> ReachFilter::rects() const {
  std::vector<QRectF> out;
  QFontMetricsF title(Style::font(12, FontWeight::semibold));
  QFontMetricsF count(Style::font(12));
  double x = 2;
  for (std::size_t i = 0; i < segments().size(); ++i) {
    double width = 18 + title.horizontalAdvance(label(i));
    if (auto reach = segments()[i].second)
      width += 4 + count.horizontalAdvance(QString::number(model_.count(*reach)));
    out.emplace_back(x, 2, width, 22);
    x += width;
  }
  return out;
}

QSize ReachFilter::sizeHint() const {
  auto r = rects();
  // Adds the right margin of 2, and the further 0.5 makes the cast round to the nearest whole
  // number: a right edge of 300.7 gives 303.
  return {static_cast<int>(r.back().right() + 2.5), 26};
}

void ReachFilter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Shapes::roundedFill(p, QRectF(rect()), 7, Style::color(ColorRole::segment));
  auto r = rects();
  QFont title = Style::font(12, FontWeight::semibold);
  QFont count = Style::font(12);
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Both sides are optionals, so an unset filter equals the empty entry and selects "All".
    bool selected = model_.filter() == segments()[i].second;
    if (selected) Shapes::raisedSegment(p, r[i]);
    // The inset matches the padding in rects(). The title is aligned left and the count right in
    // the same rectangle, and the 4 points added there keep them apart.
    QRectF inner = r[i].adjusted(9, 0, -9, 0);
    p.setFont(title);
    p.setPen(Style::color(selected ? ColorRole::text : ColorRole::text2));
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, label(i));
    if (auto reach = segments()[i].second) {
      p.setFont(count);
      p.setPen(Style::color(ColorRole::text3));
      p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, QString::number(model_.count(*reach)));
    }
  }
  paintFocus(p);
}

// There is no range check here or in segmentTitle() and choose(), so the index has to be that of
// an existing segment, 0 to 4.
QRectF ReachFilter::segmentRect(int index) const {
  return rects()[static_cast<std::size_t>(index)];
}

QString ReachFilter::segmentTitle(int index) const {
  auto i = static_cast<std::size_t>(index);
  if (auto reach = segments()[i].second)
    return label(i) + QStringLiteral(", ") + QString::number(model_.count(*reach));
  return label(i);
}

// Gives -1 when the model's filter matches none of the segments.
int ReachFilter::chosenSegment() const {
  for (std::size_t i = 0; i < segments().size(); ++i)
    if (model_.filter() == segments()[i].second) return static_cast<int>(i);
  return -1;
}

void ReachFilter::choose(int index) {
  model_.setFilter(segments()[static_cast<std::size_t>(index)].second);
}

PickerBox::PickerBox(QWidget* parent) : QComboBox(parent) {
  setFont(Style::font(12));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(26);
}

// Measures all the items, not just the current one, so the box keeps its width when the choice
// changes. The sum is left padding, text, gap, 9-point chevron and right padding; with the minimum
// text width of 60 that makes 97.
QSize PickerBox::sizeHint() const {
  int widest = 60;
  QFontMetrics metrics(font());
  for (int i = 0; i < count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  return {10 + widest + 8 + 9 + 10, 26};
}

void PickerBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(rect());
  Shapes::roundedFill(p, r, 7, Style::color(ColorRole::segment));
  p.setPen(Style::color(ColorRole::text));
  p.setFont(font());
  // Takes off the same paddings as sizeHint(), so the widest item fits at the hinted width; in a
  // narrower box the text is elided before it reaches the chevron.
  QRectF text = r.adjusted(10, 0, -10 - 9 - 8, 0);
  p.drawText(
      text, Qt::AlignLeft | Qt::AlignVCenter,
      fontMetrics().elidedText(currentText(), Qt::ElideRight, static_cast<int>(text.width())));
  p.drawPixmap(QPointF(r.right() - 10 - 9, r.center().y() - 4.5),
               Style::icon("chevron.down", Style::color(ColorRole::text2), 9, devicePixelRatioF()));
}

PlainHeader::PlainHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setFont(Style::font(11, FontWeight::semibold));
  setFixedHeight(26);
  setSectionsClickable(false);
  setHighlightSections(false);
}

// The first fill also covers the strip beyond the last section, which paintSection() never
// reaches. Its painter sits in its own block because it must be gone before the base class opens
// another on the same viewport. The line is drawn last, or the sections would paint over it.
void PlainHeader::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Style::color(ColorRole::card));
  }
  QHeaderView::paintEvent(event);
  QPainter p(viewport());
  p.fillRect(QRect(0, height() - 1, viewport()->width(), 1), Style::color(ColorRole::line));
}

QSize PlainHeader::sectionSizeFromContents(int section) const {
  QSize size = QHeaderView::sectionSizeFromContents(section);
  QString title = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
  // Keeps a section wide enough for its whole title in the header's own font. Of the extra 16
  // points, paintSection() uses 4 on each side as inset.
  size.setWidth(std::max(size.width(), fontMetrics().horizontalAdvance(title) + 16));
  return size;
}

// Draws a flat title in place of the style's own section look. The painter is shared with the
// sections that follow, so its state is saved and put back.
void PlainHeader::paintSection(QPainter* painter, const QRect& rect, int section) const {
  painter->save();
  painter->fillRect(rect, Style::color(ColorRole::card));
  painter->setPen(Style::color(ColorRole::text3));
  painter->setFont(font());
  painter->drawText(rect.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    model()->headerData(section, orientation(), Qt::DisplayRole).toString());
  painter->restore();
}

// Shows the menu at a point in the anchor's coordinates and blocks until it closes. The menu lives
// on the stack and owns the actions and their group, so they are all gone on return; set is called
// while the menu is still running, and not at all if it is dismissed.
void showReachMenu(QWidget* anchor, QPoint at, const PersonChat& chat, Reach defaultReach,
                   std::function<void(ReachChoice)> set) {
  QMenu menu(anchor);
  menu.addSection(QStringLiteral("Agents can see this chat"));
  // An action group is exclusive by default, so just one choice carries the check mark.
  auto* group = new QActionGroup(&menu);
  ReachChoice current = choiceOf(chat.rule);
  for (ReachChoice choice : allReachChoices) {
    auto* action = menu.addAction(Style::text(title(choice, defaultReach)));
    action->setCheckable(true);
    action->setChecked(choice == current);
    group->addAction(action);
    QObject::connect(action, &QAction::triggered, anchor, [set, choice] { set(choice); });
  }
  menu.exec(anchor->mapToGlobal(at));
}

// Leaves room on the left for padding 8, symbol 10 and gap 5, and on the right for padding 8,
// chevron 8 and gap 4. A badge 100 wide keeps 100 - 23 - 20 = 57 for its title.
QRectF reachBadgeTitleRect(const QRectF& r) {
  return r.adjusted(8 + 10 + 5, 0, -(8 + 8 + 4), 0);
}

QFont reachBadgeFont() {
  return Style::font(11, FontWeight::semibold);
}

// The offsets of 5 and 4 are half the heights of the symbol and the chevron, which centres both
// vertically. The ratio is passed on so that the icons are made for the pixel density of the
// target.
void paintReachBadge(QPainter& p, const QRectF& r, Reach reach, qreal ratio) {
  auto look = Looks::reachBadge(reach, true);
  Shapes::roundedFill(p, r, 6, Style::color(look.fill));
  QColor ink = Style::color(look.text);
  p.drawPixmap(QPointF(r.left() + 8, r.center().y() - 5), Style::icon(look.symbol, ink, 10, ratio));
  p.setPen(ink);
  p.setFont(reachBadgeFont());
  p.drawText(reachBadgeTitleRect(r), Qt::AlignLeft | Qt::AlignVCenter, Style::text(look.title));
  QColor faded = ink;
  faded.setAlphaF(0.6);
  p.drawPixmap(QPointF(r.right() - 8 - 8, r.center().y() - 4),
               Style::icon("chevron.down", faded, 8, ratio));
}

// Gives the owner a vertical scroll area and returns the column inside it, to which callers add
// their widgets. The owner must not have a layout yet. The content follows the width of the view
// because it is resizable, which suits the switched-off horizontal scroll bar.
QVBoxLayout* scrollingColumn(QWidget* owner, ColorRole fill, int spacing) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new Surface(fill);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(spacing);
  return column;
}

// Empties the layout but keeps the layout itself for refilling. Widgets are hidden at once because
// deleteLater() leaves them alive until the event loop runs, and they would show among the new
// ones. A nested layout is its own item, so it is emptied first and then deleted as the item;
// spacers are simply deleted.
void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    } else if (auto* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

}  // namespace parlorix
