// The tray icon and its panel: the icon's symbol follows the engine, a click
// drops the panel down beside the icon, and the panel's model is rebuilt
// whenever what it shows may have changed, including the moment it would go
// stale by time alone. Lives on the interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/MenuModel.hpp"
#include "ParlorixUI/model/PanelPresentation.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// Screen rectangle in pixels, y growing downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The tray icon.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  virtual void setSymbol(const std::string& symbol) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  // Where the icon is on screen; none when the tray host does not say.
  virtual std::optional<Rect> iconGeometry() const = 0;
  // The usable area of the icon's screen (else the primary screen's); none
  // without any screen.
  virtual std::optional<Rect> screenBounds(std::optional<Rect> icon) const = 0;
  // The menu a secondary click on the icon opens.
  virtual void setMenu(std::vector<MenuItem> items) = 0;
};

// The panel window, made on first show and kept.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  virtual bool visible() const = 0;
  // Brings the panel to the front with the keyboard focus.
  virtual void show() = 0;
  virtual void hide() = 0;
  // True while the pointer is over the open panel: its frame stays as it
  // is, so nothing under the pointer moves.
  virtual bool holdsStill() const { return false; }
  // The height the content wants at the panel's width.
  virtual double fittingHeight() const = 0;
  virtual void setFrame(Rect frame) = 0;
  // Called after the content changed other than at the menu's asking (a
  // change it put off while a click was under way or the pointer was over
  // it), and when the pointer has left it.
  virtual void setContentChanged(std::function<void()> changed) { (void)changed; }
};

// Makes the panel over the state; `perform` is every control's way out,
// `dismissed` is called when the person pressed Escape or went elsewhere.
using PanelMaker = std::function<std::unique_ptr<PanelHost>(
    PanelState& state, std::function<void(MenuAction)> perform, std::function<void()> dismissed)>;

class StatusMenu {
 public:
  static constexpr double panelWidth = 360;

  StatusMenu(EngineModel& engineModel, ApprovalQueue& approvals, TrayPort& tray,
             PanelMaker makePanel, Timers& timers, Clock clock,
             std::function<void(MenuAction)> perform, bool visible);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  void refresh();
  void loadScheduled();
  void loadRecent();
  const std::optional<std::string>& update() const { return update_; }
  // A different version (or none after one) refreshes.
  void setUpdate(std::optional<std::string> version);
  // The tray icon's click.
  void toggle();
  void hidePanel();

  TrayPort& item() { return tray_; }
  const MenuModel& model() const { return model_; }
  PanelState& state() { return state_; }
  const std::string& iconSymbol() const { return iconSymbol_; }
  bool panelMade() const { return panel_ != nullptr; }

  // The symbol shown for each icon state.
  static std::string symbol(MenuModel::Icon icon);
  // Where the panel goes: centred beside the icon and 8 px inside the
  // usable area, hanging 6 px below it (or above it when the icon sits in
  // the lower half of its screen, as on a bottom panel); at the top right
  // when the icon's place is unknown.
  static Rect placement(std::optional<Rect> bounds, std::optional<Rect> icon, double wanted);

 private:
  void showPanel();
  void resizePanel();
  void dismissed();
  void routed(const MenuAction& action);

  EngineModel& engineModel_;
  ApprovalQueue& approvals_;
  TrayPort& tray_;
  PanelMaker makePanel_;
  Timers& timers_;
  Clock clock_;
  std::function<void(MenuAction)> perform_;
  MenuModel model_;
  PanelState state_;
  std::unique_ptr<PanelHost> panel_;
  std::string iconSymbol_;
  std::unique_ptr<TimerHandle> refreshTimer_;
  std::vector<Store::ActivityRow> recent_;
  // The chats' names the recent rows refer to, kept across reads.
  std::map<std::string, std::string> chatNames_;
  bool loadingRecent_ = false;
  std::int64_t scheduled_ = 0;
  std::optional<std::string> update_;
  std::optional<Date> dismissedAt_;
  // Cleared when the menu goes, so late engine answers do nothing.
  std::shared_ptr<StatusMenu*> alive_;
};

}  // namespace parlorix
