// Saves what a widget drew, once light and once dark, to
// <build>/screenshots/<name>-light.png and -dark.png, over a neutral
// backdrop so rounded corners and shadows of frameless windows show.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <string>

#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix::testing {

inline QString screenshotPath(const std::string& name, bool dark) {
  QDir().mkpath(QStringLiteral(PARLORIX_SCREENSHOTS));
  return QStringLiteral(PARLORIX_SCREENSHOTS "/") + QString::fromStdString(name) +
         (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
}

// Returns the light picture; both are written.
inline QImage saveScreenshots(QWidget& widget, const std::string& name) {
  QImage light;
  for (bool dark : {false, true}) {
    Style::setDark(dark);
    // Not adjustSize(): it caps a window at two thirds of the (small)
    // offscreen screen.
    QSize hint = widget.sizeHint();
    int width = std::max(widget.width(), hint.width());
    int height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : hint.height();
    widget.resize(width, std::max(height, hint.height()));
    QApplication::processEvents();
    QPixmap drawn = widget.grab();
    QImage picture(drawn.size() + QSize(32, 32), QImage::Format_ARGB32);
    picture.fill(dark ? QColor(0x0E, 0x0E, 0x12) : QColor(0xC8, 0xC8, 0xCE));
    QPainter p(&picture);
    p.drawPixmap(16, 16, drawn);
    p.end();
    picture.save(screenshotPath(name, dark));
    if (!dark) light = picture;
  }
  Style::setDark(false);
  return light;
}

}  // namespace parlorix::testing
