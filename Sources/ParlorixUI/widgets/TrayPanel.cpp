#include "ParlorixUI/widgets/TrayPanel.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/FramedWindow.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

MenuPanel::MenuPanel(PanelState& state, std::function<void(MenuAction)> perform,
                     std::function<void()> dismissed)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      dismissed_(std::move(dismissed)) {
  useWindowRole(*this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Parlorix"));
  // No layout: the panel's height is set from the screen, and the view
  // fills whatever it gets.
  view_ = new PanelView(state, std::move(perform), this);
  state.changed = [this] { view_->rebuild(); };
  view_->rebuiltLater = [this] {
    if (contentChanged_) contentChanged_();
  };
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
  view_->setGeometry(0, 0, width(), height());
  // Rounded corners also where no compositor blends translucent windows.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
  QWidget::resizeEvent(event);
}

void MenuPanel::show() {
  view_->catchUp();
  QWidget::show();
  raise();
  activateWindow();
}

bool MenuPanel::holdsStill() const {
  // By its enter and leave events: the pointer's position alone goes stale
  // once it is over another program's window on some desktops.
  return isVisible() && underMouse();
}

double MenuPanel::fittingHeight() const {
  return view_->sizeHint().height();
}

void MenuPanel::setFrame(Rect frame) {
  setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
              static_cast<int>(frame.height));
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (dismissed_) dismissed_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MenuPanel::changeEvent(QEvent* event) {
  // The desktop gives no way to watch clicks in other applications; losing
  // the focus to one is the same thing for the person.
  if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && dismissed_)
    dismissed_();
  QWidget::changeEvent(event);
}

QtTray::QtTray(std::function<void()> toggle, StandardItems standard)
    : standard_(std::move(standard)), menu_(std::make_unique<QMenu>()) {
  icon_.setToolTip(QStringLiteral("Parlorix"));
  // The menu is there before the icon first shows: a tray host reads
  // whether an icon has a menu when the icon appears, and later only
  // follows changes of that menu's items.
  menu_->setTitle(QStringLiteral("Parlorix"));
  icon_.setContextMenu(menu_.get());
  QObject::connect(
      &icon_, &QSystemTrayIcon::activated,
      [toggle = std::move(toggle)](QSystemTrayIcon::ActivationReason reason) {
        // A double click is two presses already handled; the
        // secondary button belongs to the menu, which the tray
        // host (or Qt, on an X11 tray) opens itself.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Context) return;
        toggle();
      });
}

void QtTray::setMenu(std::vector<MenuItem> items) {
  menu_->clear();
  fillMenu(*menu_, items, standard_);
}

QPixmap QtTray::picture(const std::string& symbol, int size) {
  // Trays cannot be asked for their colour, and a glyph in the desktop's
  // text colour vanishes on a dark panel under a light theme: the symbol is
  // drawn white on the accent, which reads on any panel.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  Rgb accent = Theme::resolve(ColorRole::accent, false);
  p.setBrush(QColor(accent.red, accent.green, accent.blue));
  double radius = size * 0.25;
  p.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
  int glyph = static_cast<int>(size * 0.72 + 0.5);
  int at = (size - glyph) / 2;
  p.drawPixmap(at, at, Style::icon(symbol, Qt::white, glyph));
  p.end();
  return pixmap;
}

void QtTray::setSymbol(const std::string& symbol) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(picture(symbol, size));
  icon_.setIcon(icon);
}

std::optional<Rect> QtTray::iconGeometry() const {
  QRect g = icon_.geometry();
  if (!g.isValid() || g.isEmpty()) return std::nullopt;
  return Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

std::optional<Rect> QtTray::screenBounds(std::optional<Rect> icon) const {
  QScreen* screen = nullptr;
  if (icon)
    screen = QGuiApplication::screenAt(
        QPoint(int(icon->x + icon->width / 2), int(icon->y + icon->height / 2)));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  QRect a = screen->availableGeometry();
  return Rect{double(a.x()), double(a.y()), double(a.width()), double(a.height())};
}

}  // namespace parlorix
