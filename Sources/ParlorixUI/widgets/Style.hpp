// Palette roles, fonts and icons at paint time. Whether windows draw dark is
// one process-wide flag, set from the appearance choice; changing it repaints
// every window.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <string>

#include "ParlorixUI/model/Looks.hpp"
#include "ParlorixUI/model/Theme.hpp"

namespace parlorix::Style {

bool dark();
// Sets the flag and repaints every top-level widget when it changed.
void setDark(bool dark);
// The lightness (0...1) of the desktop palette's window colour.
double desktopLightness();

QColor color(ColorRole role);
// A role, plain white, or transparent for none.
QColor paint(const Paint& paint);
QFont font(double pixels, FontWeight weight = FontWeight::regular);

// An icon of the project's set, drawn in `color` at `pixels` (device pixels
// are taken care of). An unknown name gives the idle bubbles rather than an
// empty picture.
QPixmap icon(const std::string& symbol, const QColor& color, int pixels,
             qreal devicePixelRatio = 1);
bool hasIcon(const std::string& symbol);

// A tooltip that shows the text as it is: Qt reads tooltips that look like
// markup as markup, so data goes in escaped inside a paragraph.
QString plainToolTip(const std::string& utf8);

inline QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
inline QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace parlorix::Style
