/*
 * Draws a palette-coloured symbol, centred on a rounded square when it has a backdrop, and makes
 * labels that wrap.
 */
#include "ParlorixUI/widgets/Pieces.hpp"

#include <QPainter>

#include "ParlorixUI/widgets/Shapes.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

SymbolIcon::SymbolIcon(std::string symbol, ColorRole role, int pixels,
                       std::optional<Backdrop> backdrop, QWidget* parent)
    : QWidget(parent),
      symbol_(std::move(symbol)),
      role_(role),
      pixels_(pixels),
      backdrop_(backdrop) {
  int side = backdrop ? backdrop->side : pixels;
  setFixedSize(side, side);
}

void SymbolIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int inset = 0;
  if (backdrop_) {
    p.setRenderHint(QPainter::Antialiasing);
    Shapes::roundedFill(p, QRectF(0, 0, backdrop_->side, backdrop_->side), backdrop_->radius,
                        Style::color(backdrop_->fill));
    // Centres the symbol in whole pixels: side 40 with a 24 pixel symbol gives 8. An odd remainder
    // leaves the extra pixel at the right and bottom.
    inset = (backdrop_->side - pixels_) / 2;
  }
  p.drawPixmap(inset, inset,
               Style::icon(symbol_, Style::color(role_), pixels_, devicePixelRatioF()));
}

TextLabel* wrappingLabel(const std::string& text, double pixels, FontWeight weight,
                         ColorRole role) {
  auto* label = new TextLabel(text, pixels, weight, role);
  label->setWordWrap(true);
  // MinimumExpanding makes the height hint a minimum, so a layout may stretch the label but not
  // squeeze it below that.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
  return label;
}

}  // namespace parlorix
