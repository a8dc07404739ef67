/*
 * Owns the ports, clipboard and runner behind the hand-over window, the pairing and the
 * integrations. The window itself is made at its first showing; until then, and for other window
 * kinds, exists() and visible() give false.
 */
#include "ParlorixUI/app/InterfaceWindows.hpp"

#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>

#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/widgets/HandOverView.hpp"

namespace parlorix {

// Members are set up in the order the class declares them: handOverPort_ copies the engine before
// pairingPort_ moves it away, and runner_ and apps_ exist before integrations_ is given them.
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
  // A directory that may be entered also passes X_OK, hence the check for a regular file.
  if (error || ::access(canonical.c_str(), X_OK) != 0 ||
      !std::filesystem::is_regular_file(canonical, error))
    return std::nullopt;
  return canonical.string();
}

// Defined here because unique_ptr needs the complete HandOverWindow to delete it.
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
