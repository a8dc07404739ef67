// The Settings window: a bar of tabs, one per page, over the scrolling page.
// The page is drawn anew from the model whenever the window's state or the
// engine's snapshot changes. Closing only hides it.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixUI/model/SettingsModel.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"

class QScrollArea;
class QHBoxLayout;

namespace parlorix {

class ClickGuard;
class PresenceSetting;
class SettingsTabButton;

class SettingsWindow : public FramedWindow {
  Q_OBJECT

 public:
  struct Ports {
    EngineModel& engineModel;
    SettingsEnginePort& engine;
    Alerts& alerts;
    Defaults& defaults;
    // Each may be absent while the build has no such part; its page then
    // shows what it can.
    SettingsUpdatesPort* updates = nullptr;
    WakePort* wake = nullptr;
    PresenceSetting* presence = nullptr;
    std::function<void(AppearanceChoice)> storeAndApplyAppearance;
    std::function<void(std::string)> showAgent;
  };
  // Views other parts of the interface bring; a missing one leaves its
  // place empty.
  struct Views {
    std::function<QWidget*()> integrations;
    std::function<QWidget*(std::function<void()> done)> linking;
  };

  explicit SettingsWindow(Ports ports, Views views = {}, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  SettingsModel& model() { return *model_; }
  void show(std::optional<SettingsPage> page) { model_->show(page); }
  // Draws the page again now rather than on the next turn of the loop.
  void refreshNow();
  QSize sizeHint() const override;

  // The Advanced page reads the wake helper's status again when the window
  // comes back.
  void bringForward() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void scheduleRefresh();
  QWidget* page();

  Ports ports_;
  Views views_;
  std::unique_ptr<SettingsModel> model_;
  QHBoxLayout* tabs_;
  std::map<SettingsPage, SettingsTabButton*> tab_;
  QScrollArea* scroll_;
  QTimer refresh_;
  std::optional<SettingsPage> shownPage_;
  ClickGuard* held_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The pages' content, made for the state they show.
namespace SettingsPaneViews {

QWidget* privacy(SettingsModel& model);
QWidget* actions(SettingsModel& model);
QWidget* phones(SettingsModel& model,
                const std::function<QWidget*(std::function<void()> done)>& linking);
QWidget* advanced(SettingsModel& model, WakePort* wake);
QWidget* appearance(SettingsModel& model, PresenceSetting* presence,
                    const std::function<void(AppearanceChoice)>& storeAndApply);
QWidget* transcription(SettingsModel& model);
QWidget* updates(SettingsModel& model);

}  // namespace SettingsPaneViews

}  // namespace parlorix
