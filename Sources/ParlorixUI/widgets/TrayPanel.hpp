// The tray icon and the frameless panel window that drops down beside it.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

#include "ParlorixUI/model/StatusMenu.hpp"
#include "ParlorixUI/widgets/Menus.hpp"
#include "ParlorixUI/widgets/PanelView.hpp"

namespace parlorix {

// A floating tool window without a frame; Escape or a click that takes the
// focus elsewhere dismisses it.
class MenuPanel : public QWidget, public PanelHost {
  Q_OBJECT

 public:
  MenuPanel(PanelState& state, std::function<void(MenuAction)> perform,
            std::function<void()> dismissed);
  PanelView* view() const { return view_; }

  bool visible() const override { return isVisible(); }
  void show() override;
  void hide() override { QWidget::hide(); }
  bool holdsStill() const override;
  double fittingHeight() const override;
  void setFrame(Rect frame) override;
  void setContentChanged(std::function<void()> changed) override {
    contentChanged_ = std::move(changed);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PanelView* view_;
  std::function<void()> dismissed_;
  std::function<void()> contentChanged_;
};

// The tray icon over Qt's system tray.
class QtTray : public TrayPort {
 public:
  // `toggle` runs on a press of the primary or middle button; the secondary
  // button opens the menu, whose standard items `standard` carries out.
  explicit QtTray(std::function<void()> toggle, StandardItems standard = {});
  static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void setSymbol(const std::string& symbol) override;
  // The tray's picture of a symbol at a size.
  static QPixmap picture(const std::string& symbol, int size);
  void setVisible(bool visible) override { icon_.setVisible(visible); }
  bool isVisible() const override { return icon_.isVisible(); }
  std::optional<Rect> iconGeometry() const override;
  std::optional<Rect> screenBounds(std::optional<Rect> icon) const override;
  void setMenu(std::vector<MenuItem> items) override;
  // The menu the tray host shows; empty before setMenu.
  QMenu* menu() const { return menu_.get(); }
  // The icon itself, for tests that press it.
  QSystemTrayIcon& icon() { return icon_; }

 private:
  StandardItems standard_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
};

}  // namespace parlorix
