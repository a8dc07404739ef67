/*
 * Builds and runs the band: configure stacks it above the content, and the band then watches the
 * window through an event filter. Resizes, state changes and setSize all lead to measure, where
 * the tracker drops repeats and a real change moves the bar's left margin before it reaches
 * onChange. Titles and buttons hold no size of their own; they look up the parent chain for the
 * band and read it there.
 */
#include "Framewright/Titlebar.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace framewright {

std::function<std::pair<std::optional<std::string>, bool>()> doubleClickSetting = [] {
  return std::pair<std::optional<std::string>, bool>{std::nullopt, false};
};

namespace {

// windowType gives the whole type, so comparing it for equality keeps out Qt::Tool and Qt::Popup,
// which contain the Qt::Window bit and would pass a test of that flag alone.
bool hasOwnTitleBar(const QWidget* window) {
  Qt::WindowFlags flags = window->windowFlags();
  Qt::WindowType type = window->windowType();
  if (flags.testFlag(Qt::FramelessWindowHint)) return false;
  return type == Qt::Window || type == Qt::Dialog;
}

}  // namespace

// The search starts at the widget itself and follows parents, so the nearest band wins. A widget
// not yet put in a band gets large, which is why sizes are worked out again once it has its
// parent.
TitlebarSize titlebarSize(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* band = qobject_cast<const Titlebar*>(w)) return band->size();
  return TitlebarSize::large;
}

Titlebar* configure(QWidget* window, QWidget* content, TitlebarSize size,
                    TitlebarBackground background, bool separator, std::vector<QWidget*> bar) {
  // The desktop's own title bar and frame stay: Linux people move, resize,
  // tile and close windows the way their desktop does, with its buttons on
  // its side and its shortcuts. The band is the bar just below it.
  bool titled = hasOwnTitleBar(window);
  auto* band = new Titlebar(size, background, separator, titled, window);
  for (QWidget* widget : bar)
    band->addToBar(widget);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(band);
  layout->addWidget(content, 1);
  // The filter lets the band see state and activation changes, which go to the window and not to
  // its children.
  window->installEventFilter(band);
  band->measure();
  return band;
}

Titlebar::Titlebar(TitlebarSize size, TitlebarBackground background, bool separator, bool titled,
                   QWidget* parent)
    : QWidget(parent),
      size_(size),
      background_(background),
      separator_(separator),
      titled_(titled) {
  bar_ = new QWidget(this);
  auto* layout = new QHBoxLayout(bar_);
  layout->setSpacing(8);
  layout->setContentsMargins(0, 0, 12, 0);
  // This stretch must stay the last item: addToBar inserts just before it.
  layout->addStretch(1);
  // An explicit hide keeps the band of an untitled window hidden when the window itself is shown.
  setVisible(titled_);
  // Comes last because setSize ends in layoutBar and measure, which need bar_ and its layout.
  setSize(size);
}

void Titlebar::setSize(TitlebarSize size) {
  // Stored before the children are told, since they read it back through titlebarSize.
  size_ = size;
  setFixedHeight(titled_ ? static_cast<int>(bandHeight(size)) : 0);
  // Titles and buttons inside follow the band's size.
  for (auto* child : findChildren<QWidget*>()) {
    // Makes the layout ask again for size hints, which differ per band size; the style event after
    // it makes each TitlebarTitle choose its font again.
    child->updateGeometry();
    QEvent polish(QEvent::StyleChange);
    QCoreApplication::sendEvent(child, &polish);
  }
  layoutBar();
  measure();
}

void Titlebar::addToBar(QWidget* widget) {
  auto* layout = static_cast<QHBoxLayout*>(bar_->layout());
  // Before the trailing stretch: the bar's widgets sit at the leading edge.
  layout->insertWidget(layout->count() - 1, widget, 0, Qt::AlignVCenter);
  // Sent after the insertion, when the widget already has the bar as its parent and titlebarSize
  // can find this band. sendEvent delivers at once, so an event on the stack is enough.
  QEvent polish(QEvent::StyleChange);
  QCoreApplication::sendEvent(widget, &polish);
}

void Titlebar::layoutBar() {
  // No layout manages bar_, so it has to be fitted to the band by hand after each change of size.
  bar_->setGeometry(0, 0, width(), height());
}

// Can be called as often as wanted, since an unchanged result stops at the tracker. With
// buttonsRight left empty and barLeft 0, the inset and the padding both come out as 16.
void Titlebar::measure() {
  WindowGeometry geometry;
  geometry.titled = titled_;
  geometry.fullScreen = window()->isFullScreen();
  // Taken from the size and not from height(), so the value is right even before a layout has
  // placed the band.
  geometry.height = titled_ ? bandHeight(size_) : 0;
  // The window's buttons are the desktop's, outside the band.
  geometry.barLeft = 0;
  if (auto changed = tracker_.measure(geometry)) {
    bar_->layout()->setContentsMargins(static_cast<int>(changed->contentPadding), 0, 12, 0);
    if (onChange) onChange(*changed);
  }
}

void Titlebar::resizeEvent(QResizeEvent* event) {
  layoutBar();
  measure();
  QWidget::resizeEvent(event);
}

bool Titlebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window()) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        measure();
        break;
      case QEvent::ActivationChange:
        // Titles and buttons dim while the window is not active.
        update();
        // Titles and buttons choose their opacity from isActiveWindow while painting, so they need
        // a repaint though nothing of their own has changed.
        for (auto* child : findChildren<QWidget*>())
          child->update();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Titlebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor windowColour = palette().color(QPalette::Window);
  switch (background_.kind) {
    // A slight step away from the window's colour sets the band apart: lighter on a dark window,
    // darker on a light one.
    case TitlebarBackground::Kind::titlebar:
      p.fillRect(rect(), windowColour.lightnessF() < 0.5 ? windowColour.lighter(112)
                                                         : windowColour.darker(104));
      break;
    case TitlebarBackground::Kind::solid:
      p.fillRect(rect(), windowColour);
      break;
    case TitlebarBackground::Kind::translucent: {
      QColor c = windowColour;
      c.setAlphaF(0.85);
      p.fillRect(rect(), c);
      break;
    }
    case TitlebarBackground::Kind::color:
      p.fillRect(rect(), QColor::fromRgb(background_.color & 0xFFFFFF));
      break;
    case TitlebarBackground::Kind::clear:
      break;
  }
  // Painted after the background and for every kind, clear included, on the band's last pixel row:
  // row 51 of a 52 px band.
  if (separator_) p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void Titlebar::mousePressEvent(QMouseEvent* event) {
  // Only presses on the band's empty parts arrive here; its controls take
  // their own.
  if (event->button() != Qt::LeftButton) return;
  // The handle is null until the window has a native one; the move itself is left to the window
  // system.
  if (auto* handle = window()->windowHandle()) handle->startSystemMove();
}

void Titlebar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  auto [setting, legacy] =
      doubleClickSetting ? doubleClickSetting() : std::pair<std::optional<std::string>, bool>{};
  QWidget* w = window();
  switch (doubleClickAction(setting, legacy)) {
    case DoubleClickAction::zoom:
      w->isMaximized() ? w->showNormal() : w->showMaximized();
      break;
    case DoubleClickAction::minimize:
      w->showMinimized();
      break;
    case DoubleClickAction::none:
      break;
  }
}

TitlebarTitle::TitlebarTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  // Lets a press on the title's text pass through to the band, so the window can be dragged and
  // double-clicked there too.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TitlebarTitle::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) {
    QFont f = font();
    bool large = titlebarSize(this) == TitlebarSize::large;
    f.setPixelSize(large ? 15 : 13);
    f.setWeight(large ? QFont::Bold : QFont::DemiBold);
    // setFont sends a FontChange, which the test above does not match, so this does not call
    // itself again.
    if (f != font()) setFont(f);
  }
  QLabel::changeEvent(event);
}

void TitlebarTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(window()->isActiveWindow() ? 1 : 0.5);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

TitlebarButton::TitlebarButton(const QIcon& icon, QWidget* parent) : QAbstractButton(parent) {
  setIcon(icon);
  setAttribute(Qt::WA_Hover);
}

QSize TitlebarButton::sizeHint() const {
  return titlebarSize(this) == TitlebarSize::large ? QSize(32, 28) : QSize(26, 22);
}

// The order of the tests is the rule: disabled beats pressed, and pressed beats hovering.
double TitlebarButton::highlight(bool enabled, bool pressed, bool hovering) {
  if (!enabled) return 0;
  if (pressed) return 0.16;
  if (hovering) return 0.08;
  return 0;
}

void TitlebarButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void TitlebarButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void TitlebarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = palette().color(QPalette::WindowText);
  double lit = highlight(isEnabled(), isDown(), hovering_);
  if (lit > 0) {
    QColor fill = ink;
    fill.setAlphaF(lit);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  // The opacity is set after the highlight is drawn, so it dims the icon alone. The two factors
  // multiply: a disabled button in an inactive window gets 0.35 * 0.5 = 0.175.
  int side = titlebarSize(this) == TitlebarSize::large ? 16 : 14;
  // Disabled buttons are drawn in the tertiary strength.
  p.setOpacity((isEnabled() ? 1 : 0.35) * (window()->isActiveWindow() ? 1 : 0.5));
  // Centres the icon: a large button at its hinted 32×28 gets a 16 px box at (8, 6).
  QRect box((width() - side) / 2, (height() - side) / 2, side, side);
  icon().paint(&p, box);
}

}  // namespace framewright
