/*
 * Draws the application's icon from an SVG in the library's resources and registers it with the
 * application's names in Qt. apply() calls icon(), which asks picture() for each size.
 */
#include "ParlorixUI/app/DesktopIdentity.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icon lives in this library's resources; a static library must load
// them by name once.
static void loadAppIcon() {
  // The initialiser of a local static runs once, on the first call. The function stays outside the
  // namespace because Q_INIT_RESOURCE cannot be used inside one.
  static bool loaded = [] {
    Q_INIT_RESOURCE(AppIcon);
    return true;
  }();
  (void)loaded;
}

namespace parlorix::DesktopIdentity {

namespace {

const QString source = QStringLiteral(":/app/com.parlorix.app.svg");

}  // namespace

QByteArray svg() {
  loadAppIcon();
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QImage picture(int size) {
  loadAppIcon();
  QSvgRenderer renderer(source);
  if (!renderer.isValid() || size < 1) return {};
  QImage image(size, size, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, which would show wherever the SVG paints nothing.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  return image;
}

QIcon icon() {
  QIcon drawn;
  for (int size : iconSizes) {
    QImage image = picture(size);
    if (!image.isNull()) drawn.addPixmap(QPixmap::fromImage(image));
  }
  return drawn;
}

void apply() {
  QGuiApplication::setApplicationName(QString::fromUtf8(windowClass.data(), windowClass.size()));
  QGuiApplication::setOrganizationName(QStringLiteral("Parlorix"));
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(desktopFileName.data(), desktopFileName.size()));
  QGuiApplication::setWindowIcon(icon());
}

}  // namespace parlorix::DesktopIdentity
