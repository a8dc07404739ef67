// The band on a real (offscreen) window: sizes, the separator, titles and
// buttons. Its pictures come from the interface's shared screenshot step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include "Framewright/Titlebar.hpp"

namespace framewright {
namespace {

// Fixed colours keep the pixel comparisons free of the desktop's theme. Mid must differ from
// Window, or the separator could not be told from a solid band.
QPalette palette(bool dark) {
  QPalette p;
  p.setColor(QPalette::Window, dark ? QColor(0x1E, 0x1D, 0x26) : QColor(0xFF, 0xFF, 0xFF));
  p.setColor(QPalette::WindowText, dark ? QColor(0xF1, 0xF0, 0xF7) : QColor(0x1D, 0x1C, 0x24));
  p.setColor(QPalette::Mid, dark ? QColor(0x3B, 0x38, 0x54) : QColor(0xDC, 0xDA, 0xE4));
  return p;
}

QIcon glyph() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 3));
  p.drawEllipse(6, 6, 20, 20);
  // The painter has to be finished before the pixmap is handed on, since a pixmap must not be
  // copied while it is being painted.
  p.end();
  return QIcon(pixmap);
}

// A shown window with one title and one button in its band. The three widgets start without a
// parent; configure puts them into layouts under the window, which then owns and deletes them, so
// the plain pointers are valid as long as the window is.
struct Window {
  QWidget window;
  QLabel* content = new QLabel(QStringLiteral("Content"));
  TitlebarTitle* title = new TitlebarTitle(QStringLiteral("Messages"));
  TitlebarButton* button = new TitlebarButton(glyph());
  Titlebar* band;
  Window(TitlebarSize size, bool separator) {
    content->setAlignment(Qt::AlignCenter);
    window.setPalette(palette(false));
    band =
        configure(&window, content, size, TitlebarBackground::of(TitlebarBackground::Kind::solid),
                  separator, {title, button});
    window.resize(520, 200);
    window.show();
    // Lets pending layout and show events run, so the tests read final positions and sizes.
    QApplication::processEvents();
  }
};

TEST(Titlebar, LargeBandWithSeparator) {
  Window w(TitlebarSize::large, true);
  // The desktop keeps its own title bar and buttons; the band draws none.
  EXPECT_FALSE(w.window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w.band->height(), 52);
  EXPECT_EQ(w.band->metrics(), (TitlebarMetrics{52, 16, 16}));
  EXPECT_EQ(w.title->font().pixelSize(), 15);
  EXPECT_EQ(w.title->font().weight(), QFont::Bold);
  EXPECT_EQ(w.button->sizeHint(), QSize(32, 28));
  // The bar's first widget starts where the metrics say.
  EXPECT_EQ(w.title->mapTo(&w.window, QPoint(0, 0)).x(), 16);
  // Column 300 lies to the right of the title and the button, so both samples show bare band: row
  // 51 is its last row, row 40 plain background.
  QImage picture = w.window.grab().toImage();
  EXPECT_NE(picture.pixelColor(300, 51), picture.pixelColor(300, 40));  // the separator
  // Nothing is drawn before the title's start.
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 50; ++y)
      ASSERT_EQ(picture.pixelColor(x, y), picture.pixelColor(0, 0)) << x << "," << y;
}

TEST(Titlebar, SmallBandWithoutSeparator) {
  Window w(TitlebarSize::small, false);
  EXPECT_EQ(w.band->height(), 38);
  EXPECT_EQ(w.title->font().pixelSize(), 13);
  EXPECT_EQ(w.title->font().weight(), QFont::DemiBold);
  EXPECT_EQ(w.button->sizeHint(), QSize(26, 22));
  QImage picture = w.window.grab().toImage();
  // Without a separator the last row of the 38 px band, row 37, looks like any other.
  EXPECT_EQ(picture.pixelColor(300, 37), picture.pixelColor(300, 30));
  // Switching sizes measures again.
  int reports = 0;
  // Set after the window is shown, so the first measurements are not counted. setSize may measure
  // more than once, on the resize and again at its end, but the tracker lets the change from 38 to
  // 52 through a single time.
  w.band->onChange = [&](const TitlebarMetrics&) { ++reports; };
  w.band->setSize(TitlebarSize::large);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(w.band->metrics().height, 52);
}

TEST(Titlebar, AWindowWithoutATitleBarIsLeftAlone) {
  // A tool window keeps its frame flags yet does not count as titled, so this takes the path of
  // the hidden band with height 0.
  QWidget window(nullptr, Qt::Tool);
  auto* band = configure(&window, new QLabel(QStringLiteral("x")), TitlebarSize::large,
                         TitlebarBackground::of(TitlebarBackground::Kind::clear), true, {});
  window.resize(200, 100);
  window.show();
  QApplication::processEvents();
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(band->isVisible());
  EXPECT_EQ(band->metrics().height, 0);
}

TEST(Titlebar, DisabledButtonsNeverLightAndTitlesOutsideABandAreLarge) {
  EXPECT_EQ(TitlebarButton::highlight(false, true, true), 0);
  EXPECT_EQ(TitlebarButton::highlight(true, true, true), 0.16);
  EXPECT_EQ(TitlebarButton::highlight(true, false, true), 0.08);
  EXPECT_EQ(TitlebarButton::highlight(true, false, false), 0);
  QWidget plain;
  auto* title = new TitlebarTitle(QStringLiteral("Alone"), &plain);
  // No band is there to send this event, so the test sends it; titlebarSize then finds no Titlebar
  // among the parents and falls back to large, hence 15 px.
  QEvent polish(QEvent::StyleChange);
  QCoreApplication::sendEvent(title, &polish);
  EXPECT_EQ(title->font().pixelSize(), 15);
}

TEST(Titlebar, DoubleClickFollowsTheSetting) {
  Window w(TitlebarSize::large, true);
  // The setting is a global that other tests share, so it is put back at the end. The checks
  // between are EXPECT and not ASSERT, so a failed one still reaches that line.
  auto saved = doubleClickSetting;
  doubleClickSetting = [] { return std::pair<std::optional<std::string>, bool>{"None", false}; };
  QTest::mouseDClick(w.band, Qt::LeftButton, {}, QPoint(400, 20));
  EXPECT_FALSE(w.window.isMaximized());
  EXPECT_FALSE(w.window.isMinimized());
  doubleClickSetting = [] {
    return std::pair<std::optional<std::string>, bool>{"Maximize", false};
  };
  QTest::mouseDClick(w.band, Qt::LeftButton, {}, QPoint(400, 20));
  EXPECT_TRUE(w.window.isMaximized());
  doubleClickSetting = saved;
}

}  // namespace
}  // namespace framewright
