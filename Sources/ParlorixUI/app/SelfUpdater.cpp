/*
 * Runs the Renovo update kit for this application: it fills in the kit's configuration, lets
 * checks and installs use a pool of one thread, and brings completions back to the interface
 * thread. An install goes from the presenter to startInstall(), which opens the progress window
 * and hands over to the controller. While the window is there, the controller's changed hook
 * redraws it, and the end of the install closes it.
 */
#include "ParlorixUI/app/SelfUpdater.hpp"

#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"
#include "Renovo/AppUpdater.hpp"

#ifndef PARLORIX_UPDATE_HOST
#define PARLORIX_UPDATE_HOST ""
#endif
#ifndef PARLORIX_SIGNER_NAME
#define PARLORIX_SIGNER_NAME ""
#endif

namespace parlorix {

std::string Updates::host() {
  return PARLORIX_UPDATE_HOST;
}

std::string Updates::signerName() {
  return PARLORIX_SIGNER_NAME;
}

std::string Updates::manifestURL(std::string_view host) {
  if (host.empty()) return {};
  // Trailing slashes go first, so "host" and "host//" both give "host/latest/appcast.json".
  while (host.size() > 1 && host.back() == '/')
    host.remove_suffix(1);
  return std::string(host) + "/latest/appcast.json";
}

renovo::UpdaterConfiguration Updates::configuration(std::shared_ptr<renovo::UserDefaults> defaults,
                                                    std::string_view host) {
  // The values are matched by position, so their order must follow the configuration's own.
  return {"Parlorix",
          std::string(bundleIdentifier),
          std::string(platform::ProductIdentity::signingTeam),
          manifestURL(host),
          checkInterval,
          renovo::SwapStrategy::builtIn(),
          {std::string(bridgePath)},
          std::move(defaults),
          std::string(automaticChecksKey),
          std::string(lastCheckKey),
          // The host learns which product and version asks, never more: no
          // marks of a first check in a day, week or month.
          renovo::UpdateUserAgent::app(false)};
}

// Members are built in the order the class declares them, not the order of this list. The
// controller takes the checker, the worker and the interface queue, so these have to stay declared
// ahead of it.
SelfUpdater::SelfUpdater(Parts parts)
    : bundle_(std::move(parts.bundle)),
      signer_(std::move(parts.signer)),
      thread_(std::make_unique<MainThread>()),
      checker_(std::move(parts.configuration), std::move(parts.fetch),
               std::move(parts.currentVersion), parts.systemVersion),
      controller_(checker_, work_.get_executor(), thread_->queue(), std::move(parts.now)),
      presenter_(
          checker_, [this](auto finished) { startInstall(std::move(finished)); },
          std::move(parts.ask), std::move(parts.open)) {
  checker_.installEnvironment.bundle = bundle_;
  controller_.changed = [this] { showStage(); };
}

SelfUpdater::~SelfUpdater() {
  // An install still running on the worker learns that nobody waits for it.
  checker_.cancelInstall();
}

std::function<void()> SelfUpdater::later(std::function<void()> done) {
  // Holds the queue and not this object; an empty done is dropped.
  return [main = thread_->queue(), done = std::move(done)] {
    if (done) main(done);
  };
}

void SelfUpdater::checkIfDue(Date now, std::function<void()> done) {
  // Both branches answer through later(), so the caller gets done in the same way whether or not a
  // check was due.
  if (checker_.isDue(now))
    controller_.checkNow(later(std::move(done)), renovo::UpdateChecker::Check::automatic);
  else
    later(std::move(done))();
}

void SelfUpdater::check(Date, std::function<void()> done) {
  controller_.checkNow(later(std::move(done)));
}

void SelfUpdater::sweepStaleStaging(const std::vector<std::string>& prefixes, double olderThan,
                                    Date now) {
  renovo::AppUpdater::sweepStaleStaging(bundle_, prefixes, olderThan, now);
}

void SelfUpdater::startInstall(
    std::function<void(const std::optional<renovo::Failure>&)> finished) {
  if (!progress_) {
    progress_ =
        std::make_unique<renovo::ui::UpdateProgressWindow>([this] { checker_.cancelInstall(); });
    useWindowRole(*progress_);
  }
  // Filled before it is shown, so that the window doesn't come up blank.
  showStage();
  progress_->show();
  progress_->raise();
  controller_.install([this, finished = std::move(finished)](const auto& failure) {
    // The window goes first, so it isn't left standing over whatever finished shows.
    closeProgress();
    if (finished) finished(failure);
  });
}

void SelfUpdater::showStage() {
  if (!progress_) return;
  progress_->present(checker_.configuration().appName, checker_.availableVersion(),
                     checker_.installStage(), checker_.isInstalling());
}

// Empties progress_ at once, so a late showStage() finds no window and the next install makes a
// new one.
void SelfUpdater::closeProgress() {
  if (!progress_) return;
  progress_->hide();
  // Deleted on a later turn: this may run inside the window's own button.
  progress_.release()->deleteLater();
}

}  // namespace parlorix
