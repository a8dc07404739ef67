// The main window around its pages: how it is brought forward and closed,
// when it shows the phone-linking view, what its title bar and sidebar say,
// the refresh of the activity log while a page that shows it is open, and
// the clock the pages' ages ("12 s ago") follow while the window is shown.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/MainModel.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window as the shell moves it; the widgets implement it.
class WindowFrame {
 public:
  virtual ~WindowFrame() = default;
  virtual WindowSize contentSize() const = 0;
  virtual void setContentSize(WindowSize size) = 0;
  virtual void setMinimumContentSize(WindowSize size) = 0;
  virtual bool isVisible() const = 0;
  virtual void center() = 0;
  // Activates the application, makes the window key and orders it front.
  virtual void bringForward() = 0;
};

namespace MainFrame {
inline constexpr WindowSize contentSize{1180, 720};
inline constexpr WindowSize minimumSize{1020, 520};
inline constexpr std::string_view autosaveName = "ParlorixMain";
inline constexpr std::string_view title = "Parlorix";
}  // namespace MainFrame

// One row of the sidebar.
struct NavRow {
  MainModel::Page page;
  std::string title;
  std::string symbol;
  std::string count;
  bool highlighted = false;
  bool selected = false;
  friend bool operator==(const NavRow&, const NavRow&) = default;
};

struct TitleBar {
  std::string title;
  // Absent while the linking view shows, with the main button.
  std::optional<std::string> subtitle;
  bool showsNewID = false;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

class MainShell {
 public:
  MainShell(MainModel& model, WindowFrame& frame, Timers& timers);
  ~MainShell();
  MainShell(const MainShell&) = delete;
  MainShell& operator=(const MainShell&) = delete;

  MainModel& model() const { return model_; }

  // Brings the window forward, on `page` when one is given; `linking` asks
  // for the phone-linking view and is only ever cleared by that view.
  void show(std::optional<MainModel::Page> page, bool linking);
  // The person closed the window: nothing reloads until the next show.
  void windowWillClose();
  // The linking view's done: back to the pages.
  void linkingDone();
  // The linking view may be left only while a phone is linked.
  bool linkingCanFinish() const;

  bool showsLinking() const;
  TitleBar bar() const;
  std::vector<NavRow> sidebar() const;
  // The stop button asks the controller to resume while paused.
  void stopAllClicked();

  // Restarts the activity refresh for the model's page while the window is
  // shown; a change of page does so by itself.
  void pageChanged();

  // `tick` runs, while the window shows its pages, whenever an age the
  // current page shows would read otherwise; nothing else changed, so the
  // views set those texts again in place. Until `unlistenAges`.
  int listenAges(std::function<void()> tick);
  void unlistenAges(int token);
  // When the first age the current page shows next reads otherwise; none
  // while it shows no age.
  std::optional<Date> nextAgeChange() const;

 private:
  void accountsMaybeChanged();
  void scheduleRefresh(std::uint64_t generation);
  void watchAges();

  MainModel& model_;
  WindowFrame& frame_;
  Timers& timers_;
  int listener_ = -1;
  std::vector<std::string> accounts_;
  std::optional<MainModel::Page> refreshPage_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<TimerHandle> refresh_;
  std::map<int, std::function<void()>> ageListeners_;
  int nextAgeListener_ = 0;
  std::unique_ptr<TimerHandle> ageTimer_;
  std::optional<Date> ageDue_;
  std::optional<MainModel::Page> agePage_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlorix
