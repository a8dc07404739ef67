/*
 * Helpers that draw on the caller's painter and leave its pen and brush changed, so callers set
 * their own before drawing on.
 */
#include "ParlorixUI/widgets/Shapes.hpp"

#include <algorithm>

#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix::Shapes {

void roundedFill(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

void innerStroke(QPainter& p, const QRectF& r, double radius, const QColor& stroke, double width) {
  if (stroke.alpha() == 0) return;
  QPen pen(stroke, width);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A stroke is centred on its path: width 2 at radius 10 moves the path in by 1 and draws radius
  // 9.
  QRectF inside = r.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.drawRoundedRect(inside, std::max(0.0, radius - width / 2), std::max(0.0, radius - width / 2));
}

void raisedSegment(QPainter& p, const QRectF& r) {
  roundedFill(p, r.translated(0, 1), 5, QColor(0, 0, 0, 36));
  roundedFill(p, r, 5, Style::color(ColorRole::segmentOn));
}

}  // namespace parlorix::Shapes
