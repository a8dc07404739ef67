#include "ParlorixUI/app/InterfaceWindows.hpp"

#include <QVBoxLayout>

#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/Linking.hpp"
#include "ParlorixUI/widgets/HandOverView.hpp"
#include "ParlorixUI/widgets/LinkingView.hpp"

namespace parlorix {

InterfaceWindows::InterfaceWindows(std::shared_ptr<Engine> engine)
    : handOverPort_(engine), pairingPort_(std::move(engine)) {}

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
  return window == WindowKind::handOver && handOver_;
}

bool InterfaceWindows::visible(WindowKind window) const {
  if (window == WindowKind::main) return linkingWindow_ && linkingWindow_->isVisible();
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
