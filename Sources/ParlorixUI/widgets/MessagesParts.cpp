#include "ParlorixUI/widgets/MessagesParts.hpp"

#include <QPainter>

#include "ParlorixUI/widgets/Style.hpp"

static void initMessagesIcons() {
  Q_INIT_RESOURCE(MessagesIcons);
}

namespace parlorix {

void loadMessagesIcons() {
  static bool loaded = [] {
    initMessagesIcons();
    return true;
  }();
  (void)loaded;
}

Surface::Surface(double radius, ColorRole fill, double opacity, std::optional<ColorRole> stroke,
                 QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), opacity_(opacity), stroke_(stroke) {}

void Surface::setStroke(std::optional<ColorRole> stroke) {
  stroke_ = stroke;
  update();
}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Style::color(fill_);
  fill.setAlphaF(fill.alphaF() * opacity_);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  if (stroke_) {
    p.setPen(QPen(Style::color(*stroke_), 1));
    p.setBrush(Qt::NoBrush);
    double r = std::max(0.0, radius_ - 0.5);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
}

IconLabel::IconLabel(std::string symbol, int pixels, ColorRole role, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), pixels_(pixels), role_(role) {
  loadMessagesIcons();
  setFixedSize(pixels, pixels);
}

void IconLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, Style::icon(symbol_, Style::color(role_), pixels_, devicePixelRatioF()));
}

SymbolButton::SymbolButton(std::string symbol, int pixels, ColorRole role, QSize size,
                           const std::string& help, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      pixels_(pixels),
      role_(role),
      size_(size) {
  loadMessagesIcons();
  setToolTip(Style::plainToolTip(help));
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
  if ((hovering_ || isDown() || isChecked()) && isEnabled()) {
    QColor lit = Style::color(ColorRole::text);
    lit.setAlphaF(isChecked() ? 0.12 : 0.07);
    p.setPen(Qt::NoPen);
    p.setBrush(lit);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  QColor ink = Style::color(isChecked() ? ColorRole::accent : role_);
  if (!isEnabled()) ink.setAlphaF(0.4);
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
