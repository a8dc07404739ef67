#include "ParlorixUI/app/MainWindowHost.hpp"

#include <chrono>

#include "ParlorixUI/widgets/MainWindow.hpp"

namespace parlorix {

MainWindowHost::MainWindowHost(Ports ports) : ports_(std::move(ports)) {}

MainWindowHost::~MainWindowHost() {
  window_.reset();
  model_.reset();
}

MainWindow& MainWindowHost::window() {
  if (!window_) {
    model_ = std::make_unique<MainModel>(
        MainModel::Ports{ports_.engineModel, ports_.engine, ports_.alerts, nullptr,
                         [] { return std::chrono::system_clock::now(); }},
        ports_.act);
    window_ =
        std::make_unique<MainWindow>(*model_, ports_.timers, MainWindow::Views{}, &ports_.defaults);
  }
  return *window_;
}

bool MainWindowHost::visible() const {
  return window_ && window_->isVisible();
}

void MainWindowHost::show(std::optional<MainModel::Page> page, bool linking) {
  window().show(page, linking);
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

void MainWindowHost::reload() {
  if (model_) model_->reload();
}

}  // namespace parlorix
