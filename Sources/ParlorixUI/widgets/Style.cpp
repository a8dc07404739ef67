/*
 * Turns palette roles, font weights and icon names into Qt objects, resolved at each call from the
 * current dark flag and application font. Nothing is cached, so widgets that ask while painting
 * follow a theme change once setDark has asked them to repaint.
 */
#include "ParlorixUI/widgets/Style.hpp"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

#include <atomic>

// The icons live in this library's resources (the common set and the
// messages window's); a static library must load them by name once.
static void loadIconResources() {
  // The static's initialiser runs once, however often icons are asked for. The function stays
  // outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
  static bool loaded = [] {
    Q_INIT_RESOURCE(ParlorixIcons);
    Q_INIT_RESOURCE(MessagesIcons);
    return true;
  }();
  (void)loaded;
}

namespace parlorix::Style {

namespace {

std::atomic<bool> darkFlag{false};

QString path(const std::string& symbol) {
  return QStringLiteral(":/icons/") + QString::fromStdString(symbol) + QStringLiteral(".svg");
}

}  // namespace

bool dark() {
  return darkFlag.load();
}

void setDark(bool value) {
  if (darkFlag.exchange(value) == value) return;
  // Without an application there is nothing to repaint, but the flag is already stored for later
  // painting.
  if (!qApp) return;
  for (QWidget* top : QApplication::topLevelWidgets())
    top->update();
  for (QWidget* any : QApplication::allWidgets())
    any->update();
}

double desktopLightness() {
  if (!qApp) return 1;
  return QGuiApplication::palette().color(QPalette::Window).lightnessF();
}

QColor color(ColorRole role) {
  Rgb rgb = Theme::resolve(role, dark());
  return QColor(rgb.red, rgb.green, rgb.blue);
}

QColor paint(const Paint& paint) {
  if (paint.white) return Qt::white;
  if (paint.role) return color(*paint.role);
  return Qt::transparent;
}

QFont font(double pixels, FontWeight weight) {
  QFont f = qApp ? QApplication::font() : QFont();
  // Rounds to whole pixels: 12.5 becomes 13.
  f.setPixelSize(static_cast<int>(pixels + 0.5));
  switch (weight) {
    case FontWeight::regular:
      f.setWeight(QFont::Normal);
      break;
    case FontWeight::medium:
      f.setWeight(QFont::Medium);
      break;
    case FontWeight::semibold:
      f.setWeight(QFont::DemiBold);
      break;
    case FontWeight::bold:
      f.setWeight(QFont::Bold);
      break;
  }
  return f;
}

QString plainToolTip(const std::string& utf8) {
  if (utf8.empty()) return {};
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text(utf8).toHtmlEscaped() +
         QStringLiteral("</p>");
}

bool hasIcon(const std::string& symbol) {
  loadIconResources();
  return QFile::exists(path(symbol));
}

QPixmap icon(const std::string& symbol, const QColor& color, int pixels, qreal ratio) {
  loadIconResources();
  QFile file(path(hasIcon(symbol) ? symbol : std::string("bubble.left.and.bubble.right")));
  QByteArray svg;
  if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
  // The name has the form #rrggbb and drops the alpha, which is why a translucent colour is
  // applied as opacity further down.
  svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  // Drawn in device pixels: 18 at a ratio of 1.5 gives a side of 27.
  int side = static_cast<int>(pixels * ratio + 0.5);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  if (color.alphaF() < 1) {
    QPixmap faded(side, side);
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(color.alphaF());
    p.drawPixmap(0, 0, pixmap);
    p.end();
    pixmap = faded;
  }
  // Set last, since the painting above counts in device pixels; from here the 27 pixel picture
  // measures 18 again.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace parlorix::Style
