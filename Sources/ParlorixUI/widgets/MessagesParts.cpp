/*
 * Provides wrapped text, a two-coloured line and a symbol button that follow the theme. The line
 * and the button look their colours up at each paint, while followTheme() writes them into a
 * palette for widgets that draw from one. WrappedText leaves drawing to an inner label and works
 * out its own size from that label's text and font.
 */
#include "ParlorixUI/widgets/MessagesParts.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Shapes.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

void followTheme(QWidget* widget) {
  QPalette p = widget->palette();
  QColor text = Style::color(ColorRole::text);
  // These two colours stand for the whole theme: when both already match, the rest counts as
  // current. Returning early avoids a palette change and its repaint on repeated calls.
  if (p.color(QPalette::Text) == text &&
      p.color(QPalette::PlaceholderText) == Style::color(ColorRole::text3))
    return;
  // Without a group, setColor() sets the active, inactive and disabled colours alike.
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::PlaceholderText, Style::color(ColorRole::text3));
  p.setColor(QPalette::Base, Style::color(ColorRole::card));
  p.setColor(QPalette::Button, Style::color(ColorRole::card));
  p.setColor(QPalette::Window, Style::color(ColorRole::window));
  p.setColor(QPalette::Highlight, Style::color(ColorRole::accent));
  p.setColor(QPalette::HighlightedText, Style::color(ColorRole::onAccent));
  widget->setPalette(p);
}

WrappedText::WrappedText(const std::string& text, double pixels, ColorRole role, int widest,
                         bool selectable, QWidget* parent)
    : QWidget(parent), widest_(widest) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  label_ = new TextLabel(text, pixels, FontWeight::regular, role);
  label_->setWordWrap(true);
  if (selectable) label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(label_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString WrappedText::text() const {
  return label_->text();
}

// Takes the width of the longest line plus 2, but at most widest_, and the height the text needs
// at that width. With lines of 120 and 300 and a widest_ of 240 the width is 240 and the longer
// line wraps; with 400 it is 302.
QSize WrappedText::sizeHint() const {
  QFontMetrics metrics(label_->font());
  int natural = 0;
  for (const auto& line : label_->text().split('\n'))
    natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
  int width = std::min(natural, widest_);
  return {width, label_->heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const {
  // A layout may squeeze the text to 80, while shorter text keeps its own width. The height is
  // measured again because narrower text wraps into more lines.
  int width = std::min(sizeHint().width(), 80);
  return {width, label_->heightForWidth(width)};
}

int WrappedText::heightForWidth(int width) const {
  return label_->heightForWidth(width);
}

void WrappedText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The real width is known only now, so the minimum height follows it and wrapped lines are not
  // cut off. If this makes the widget taller, the next pass finds the same width and settles.
  setMinimumHeight(label_->heightForWidth(width()));
}

TwoToneLabel::TwoToneLabel(double pixels, ColorRole first, ColorRole second, QWidget* parent)
    : QWidget(parent), firstRole_(first), secondRole_(second) {
  setFont(Style::font(pixels));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TwoToneLabel::setTexts(const std::string& first, const std::string& second) {
  first_ = Style::text(first);
  second_ = Style::text(second);
  // The size hint depends on the texts, so the layout has to ask again; update() is still needed
  // when the size stays the same.
  updateGeometry();
  update();
}

QSize TwoToneLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(first_ + second_), fontMetrics().height()};
}

QSize TwoToneLabel::minimumSizeHint() const {
  // A width of 0 lets a narrow row shrink the label, and paintEvent() then elides.
  return {0, fontMetrics().height()};
}

void TwoToneLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFontMetrics metrics = fontMetrics();
  int firstWidth = metrics.horizontalAdvance(first_);
  QRect r = rect();
  p.setPen(Style::color(firstRole_));
  // Texts of 60 and 50 fit in 120, so the second starts at 60 in its own colour. In 100 they do
  // not, and both are joined, elided as one string and drawn in the first colour.
  if (firstWidth + metrics.horizontalAdvance(second_) <= width()) {
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, first_);
    p.setPen(Style::color(secondRole_));
    p.drawText(r.adjusted(firstWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, second_);
    return;
  }
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
             metrics.elidedText(first_ + second_, Qt::ElideRight, width()));
}

SymbolButton::SymbolButton(std::string symbol, int pixels, ColorRole role, QSize size,
                           const std::string& help, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      pixels_(pixels),
      role_(role),
      size_(size) {
  setToolTip(Style::plainToolTip(help));
  // The button shows only a symbol, so the help text also serves as its name for assistive tools.
  setAccessibleName(Style::text(help));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(size);
}

void SymbolButton::setRole(ColorRole role) {
  role_ = role;
  update();
}

void SymbolButton::setSymbol(std::string symbol) {
  symbol_ = std::move(symbol);
  update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Hovered, pressed and checked buttons get a faint wash of the text colour, stronger when
  // checked; a disabled button gets none.
  if ((hovering_ || isDown() || isChecked()) && isEnabled()) {
    QColor lit = Style::color(ColorRole::text);
    lit.setAlphaF(isChecked() ? 0.12 : 0.07);
    Shapes::roundedFill(p, QRectF(rect()), 6, lit);
  }
  // A checked button takes the accent in place of its role; when disabled, either colour fades.
  QColor ink = Style::color(isChecked() ? ColorRole::accent : role_);
  if (!isEnabled()) ink.setAlphaF(0.4);
  // Centres the symbol: 16 in a width of 28 starts at 6. Dividing by 2.0 keeps the half when the
  // difference is odd.
  QPointF at((width() - pixels_) / 2.0, (height() - pixels_) / 2.0);
  p.drawPixmap(at, Style::icon(symbol_, ink, pixels_, devicePixelRatioF()));
}

void SymbolButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void SymbolButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

}  // namespace parlorix
