// The main window: a title band with the page's title, subtitle and the
// button that makes a new agent ID; the sidebar with the pages, the phones,
// the stop button and Settings; and the current page, or the phone-linking
// view while no phone is linked or the person asked to link one. Closing
// only hides it.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/MainShell.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"

class QStackedLayout;
class QVBoxLayout;

namespace parlorix {

class TextLabel;
class StyledButton;
class StopAllButton;
class ClickGuard;
class NavButton;
class PhoneCard;

class MainSidebar : public QWidget {
  Q_OBJECT

 public:
  MainSidebar(MainShell& shell, QWidget* parent = nullptr);
  ~MainSidebar() override;
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MainShell& shell_;
  int listener_ = -1;
  QVBoxLayout* rows_;
  QVBoxLayout* phones_;
  StopAllButton* stop_ = nullptr;
  QVBoxLayout* stopHolder_;
  ClickGuard* held_;
  std::vector<NavButton*> navs_;
  std::vector<PhoneCard*> phoneCards_;
};

class MainWindow : public FramedWindow {
  Q_OBJECT

 public:
  // Views other parts of the interface bring; a missing one leaves its
  // place empty.
  struct Views {
    // The phone-linking view; `done` is absent while no phone is linked.
    std::function<QWidget*(std::function<void()> done)> linking;
    std::function<QWidget*()> scheduled;
  };

  // With `frames`, the window's frame is kept under "ParlorixMain" whenever
  // it moves or is resized, and taken back when the window is made.
  MainWindow(MainModel& model, Timers& timers, Views views = {}, Defaults* frames = nullptr,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  MainShell& shell() { return *shell_; }
  void show(std::optional<MainModel::Page> page, bool linking) { shell_->show(page, linking); }
  QSize sizeHint() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  QWidget* page(MainModel::Page page);
  void saveFrame();
  void restoreFrame();

  MainModel& model_;
  Views views_;
  Defaults* frames_;
  bool restoring_ = false;
  std::unique_ptr<MainShell> shell_;
  int listener_ = -1;
  int ages_ = -1;
  TextLabel* title_;
  TextLabel* subtitle_;
  StyledButton* newID_;
  QStackedLayout* body_;
  QWidget* pagesView_;
  QStackedLayout* pages_;
  QWidget* linkingHolder_;
  QVBoxLayout* linkingLayout_;
  std::map<MainModel::Page, QWidget*> made_;
  std::optional<bool> linkingCanFinish_;
};

}  // namespace parlorix
