// The title band's widgets. `configure` gives a window its band: a bar of
// the window's own widgets right under the desktop's title bar, which stays
// with its frame and buttons; the window's content sits under the band.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Framewright/Framewright.hpp"

namespace framewright {

// The person's double-click choice; replaceable so the application can read
// it from wherever its desktop keeps it. By default nothing is set (zoom).
extern std::function<std::pair<std::optional<std::string>, bool>()> doubleClickSetting;

class Titlebar;

// Makes `window` show `bar` widgets in its own title band above `content`.
// A window that has no title bar of its own (a frameless, tool or popup
// window) gets a hidden band that reports a height of 0. Gives the band.
Titlebar* configure(QWidget* window, QWidget* content, TitlebarSize size,
                    TitlebarBackground background, bool separator, std::vector<QWidget*> bar);

class Titlebar : public QWidget {
  Q_OBJECT

 public:
  Titlebar(TitlebarSize size, TitlebarBackground background, bool separator, bool titled,
           QWidget* parent = nullptr);
  void setSize(TitlebarSize size);
  TitlebarSize size() const { return size_; }
  void addToBar(QWidget* widget);
  const TitlebarMetrics& metrics() const { return tracker_.last(); }
  // Called with every new measurement.
  std::function<void(const TitlebarMetrics&)> onChange = [](const TitlebarMetrics&) {};
  // Measures now (the band also measures after every resize and change of
  // window state).
  void measure();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutBar();

  TitlebarSize size_;
  TitlebarBackground background_;
  bool separator_;
  bool titled_;
  QWidget* bar_ = nullptr;
  MetricsTracker tracker_;
};

// A title inside the band: 15 px bold in a large band, 13 px semibold in a
// small one; half opacity while the window is not active.
class TitlebarTitle : public QLabel {
  Q_OBJECT

 public:
  explicit TitlebarTitle(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
};

// An icon-only button of the band, 32×28 (large) or 26×22 (small), lit
// while hovered or pressed unless disabled.
class TitlebarButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TitlebarButton(const QIcon& icon, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The highlight's opacity for a state.
  static double highlight(bool enabled, bool pressed, bool hovering);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool hovering_ = false;
};

// The size of the band a widget sits in; large outside any band.
TitlebarSize titlebarSize(const QWidget* widget);

}  // namespace framewright
