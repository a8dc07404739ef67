// Draws the application's icon into a hicolor icon theme folder at build
// time, for scripts/install to put where the desktop looks:
//
//   parlorix-render-app-icon ROOT
//
// writes ROOT/<n>x<n>/apps/com.parlorix.app.png at every icon size and
// ROOT/scalable/apps/com.parlorix.app.svg.
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "ParlorixUI/app/DesktopIdentity.hpp"

using namespace parlorix;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  // No display at build time.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromUtf8(DesktopIdentity::desktopFileName.data(),
                                         DesktopIdentity::desktopFileName.size());
  for (int size : DesktopIdentity::iconSizes) {
    QImage image = DesktopIdentity::picture(size);
    QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    if (image.isNull() || !QDir().mkpath(folder) ||
        !image.save(folder + "/" + name + ".png", "PNG")) {
      std::fprintf(stderr, "%s: cannot write the %d px icon under %s\n", argv[0], size, argv[1]);
      return 1;
    }
  }
  QString scalable = root + QStringLiteral("/scalable/apps");
  QFile copy(scalable + "/" + name + ".svg");
  QByteArray svg = DesktopIdentity::svg();
  if (svg.isEmpty() || !QDir().mkpath(scalable) || !copy.open(QIODevice::WriteOnly) ||
      copy.write(svg) != svg.size()) {
    std::fprintf(stderr, "%s: cannot write the SVG under %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
