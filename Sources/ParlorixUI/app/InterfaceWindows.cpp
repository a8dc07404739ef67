#include "ParlorixUI/app/InterfaceWindows.hpp"

#include "ParlorixUI/widgets/HandOverView.hpp"

namespace parlorix {

InterfaceWindows::InterfaceWindows(std::shared_ptr<Engine> engine)
    : handOverPort_(std::move(engine)) {}

InterfaceWindows::~InterfaceWindows() = default;

bool InterfaceWindows::exists(WindowKind window) const {
  return window == WindowKind::handOver && handOver_;
}

bool InterfaceWindows::visible(WindowKind window) const {
  return exists(window) && handOver_->isVisible();
}

void InterfaceWindows::showHandOver(const std::vector<ChatKey>& chats,
                                    const std::vector<std::string>& accounts) {
  if (!handOver_) handOver_ = std::make_unique<HandOverWindow>(handOverPort_, clipboard_);
  handOver_->show(chats, accounts);
}

}  // namespace parlorix
