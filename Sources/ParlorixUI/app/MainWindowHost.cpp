#include "ParlorixUI/app/MainWindowHost.hpp"

#include <QTimer>

#include <chrono>

#include "ParlorixUI/model/Linking.hpp"
#include "ParlorixUI/widgets/LinkingView.hpp"
#include "ParlorixUI/widgets/MainWindow.hpp"
#include "ParlorixUI/widgets/ScheduledPage.hpp"

namespace parlorix {

MainWindowHost::MainWindowHost(Ports ports) : ports_(std::move(ports)) {
  // The linking view shows the engine's pairing state as it comes, and of
  // the engine nothing else. It is built anew only when that changed: every
  // agent's call changes the snapshot, and a view built again at each lost
  // the phone number's field from under the person typing it and laid the
  // window out ten times a second.
  std::weak_ptr<bool> alive = alive_;
  ports_.engineModel.listeners.push_back(
      [this, alive](const std::optional<EngineSnapshot>& old, const EngineSnapshot& now) {
        if (alive.expired() || !linkingView_) return;
        if (old && old->pairing == now.pairing) return;
        linkingView_->refresh();
      });
}

QWidget* MainWindowHost::linkingView(std::function<void()> done) {
  linking_.push_back(
      std::make_unique<LinkingModel>(ports_.engineModel, *ports_.pairing, std::move(done)));
  auto* view = new LinkingView(*linking_.back());
  linkingView_ = view;
  QObject::connect(view, &QObject::destroyed, [this, alive = std::weak_ptr<bool>(alive_), view] {
    if (!alive.expired() && linkingView_ == view) linkingView_ = nullptr;
  });
  return view;
}

MainWindowHost::~MainWindowHost() {
  alive_.reset();
  window_.reset();
  linking_.clear();
  model_.reset();
  scheduled_.reset();
}

MainWindow& MainWindowHost::window() {
  if (!window_) {
    scheduled_ = std::make_unique<Schedule>(ports_.scheduledEngine, ports_.alerts, ports_.now);
    model_ =
        std::make_unique<MainModel>(MainModel::Ports{ports_.engineModel, ports_.engine,
                                                     ports_.alerts, scheduled_.get(), ports_.now},
                                    ports_.act);
    ScheduledModel& schedule = scheduled_->model;
    MainModel& main = *model_;
    schedule.onChange = [&main] { main.scheduledChanged(); };
    MainWindow::Views views;
    views.scheduled = [this, &schedule, &main]() -> QWidget* {
      auto* view = new ScheduledPageView(schedule, ports_.now, [this](ChatKey chat) {
        ports_.act({MainModel::Act::Kind::messages, {std::move(chat)}});
      });
      // The view draws on every change; the sidebar hears of it too.
      auto draw = std::move(schedule.onChange);
      schedule.onChange = [draw = std::move(draw), &main] {
        if (draw) draw();
        main.scheduledChanged();
      };
      return view;
    };
    if (ports_.pairing)
      views.linking = [this](std::function<void()> done) { return linkingView(std::move(done)); };
    window_ =
        std::make_unique<MainWindow>(*model_, ports_.timers, std::move(views), &ports_.defaults);
    if (menuBar) menuBar(*window_);
  }
  return *window_;
}

bool MainWindowHost::visible() const {
  return window_ && window_->isVisible();
}

void MainWindowHost::show(std::optional<MainModel::Page> page, bool linking) {
  window().show(page, linking);
}

void MainWindowHost::keepMinimized() {
  window();
  QTimer::singleShot(0, window_.get(), [this] {
    if (!window().isVisible()) window().showMinimized();
  });
}

std::optional<std::string> MainWindowHost::selectedAgent() const {
  return model_ ? model_->selectedAgent() : std::nullopt;
}

void MainWindowHost::selectAgent(const std::string& id) {
  window();
  model_->setSelectedAgent(id);
  model_->reload();
}

void MainWindowHost::closeAgent(const EngineHandleSummary& handle) {
  window();
  model_->close(handle);
}

void MainWindowHost::selectScheduled(const std::string& id) {
  window();
  scheduled_->model.setSelected(id);
}

void MainWindowHost::reload() {
  if (model_) model_->reload();
}

}  // namespace parlorix
