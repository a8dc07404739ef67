#include "ParlorixUI/app/InterfaceWindows.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <unistd.h>

#include <filesystem>

#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/Linking.hpp"
#include "ParlorixUI/widgets/HandOverView.hpp"
#include "ParlorixUI/widgets/IntegrationsPane.hpp"
#include "ParlorixUI/widgets/LinkingView.hpp"

namespace parlorix {

InterfaceWindows::InterfaceWindows(std::shared_ptr<Engine> engine, Alerts& alerts, Timers& timers,
                                   MainQueue main, std::optional<std::string> helper)
    : handOverPort_(engine),
      pairingPort_(std::move(engine)),
      runner_(std::move(main)),
      integrations_(std::move(helper), {runner_, alerts, timers, &apps_}) {}

std::optional<std::string> InterfaceWindows::installedHelper() {
  auto path = QCoreApplication::applicationDirPath().toStdString() + "/../Helpers/parlorix";
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error || ::access(canonical.c_str(), X_OK) != 0 ||
      !std::filesystem::is_regular_file(canonical, error))
    return std::nullopt;
  return canonical.string();
}

void InterfaceWindows::showSettings(std::optional<SettingsPage> page) {
  if (page != SettingsPage::integrations) return;
  if (!integrationsWindow_) {
    integrationsWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    integrationsWindow_->setWindowTitle(QStringLiteral("AI apps"));
    auto* layout = new QVBoxLayout(integrationsWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new IntegrationsPane(integrations_));
    integrationsWindow_->resize(760, 640);
  }
  integrationsWindow_->show();
  integrationsWindow_->raise();
  integrationsWindow_->activateWindow();
}

InterfaceWindows::~InterfaceWindows() = default;

void InterfaceWindows::attach(EngineModel& model) {
  model_ = &model;
  // The model is the controller's and goes before these windows.
  model.listeners.push_back([this](const std::optional<EngineSnapshot>&, const EngineSnapshot&) {
    if (linkingView_) linkingView_->refresh();
  });
}

bool InterfaceWindows::exists(WindowKind window) const {
  if (window == WindowKind::main) return linkingWindow_ != nullptr;
  if (window == WindowKind::settings) return integrationsWindow_ != nullptr;
  return window == WindowKind::handOver && handOver_;
}

bool InterfaceWindows::visible(WindowKind window) const {
  if (window == WindowKind::main) return linkingWindow_ && linkingWindow_->isVisible();
  if (window == WindowKind::settings)
    return integrationsWindow_ && integrationsWindow_->isVisible();
  return exists(window) && handOver_->isVisible();
}

void InterfaceWindows::showMain(std::optional<MainPage>, bool linking) {
  if (!linking || !model_) return;
  if (!linkingWindow_) {
    linkingWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    linkingWindow_->setWindowTitle(QStringLiteral("Parlorix"));
    linking_ = std::make_unique<LinkingModel>(*model_, pairingPort_, [this] {
      if (linkingWindow_) linkingWindow_->close();
    });
    auto* layout = new QVBoxLayout(linkingWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    linkingView_ = new LinkingView(*linking_);
    layout->addWidget(linkingView_);
    linkingWindow_->resize(620, 640);
  }
  linkingView_->refresh();
  linkingWindow_->show();
  linkingWindow_->raise();
  linkingWindow_->activateWindow();
}

void InterfaceWindows::reloadMain() {
  if (linkingView_) linkingView_->refresh();
}

void InterfaceWindows::showHandOver(const std::vector<ChatKey>& chats,
                                    const std::vector<std::string>& accounts) {
  if (!handOver_) handOver_ = std::make_unique<HandOverWindow>(handOverPort_, clipboard_);
  handOver_->show(chats, accounts);
}

}  // namespace parlorix
