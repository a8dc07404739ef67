// The painted shapes the interface's own controls share: a rounded fill,
// an outline drawn inside a rounded edge, and the raised segment of a
// segmented control.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace parlorix::Shapes {

void roundedFill(QPainter& p, const QRectF& r, double radius, const QColor& fill);
// An outline `width` pixels wide, inside the edge; nothing when clear.
void innerStroke(QPainter& p, const QRectF& r, double radius, const QColor& stroke,
                 double width = 1);
// The chosen segment: the segment colour with a soft shadow one pixel down.
void raisedSegment(QPainter& p, const QRectF& r);

}  // namespace parlorix::Shapes
