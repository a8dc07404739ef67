#include "RenovoUI/UpdateController.hpp"

#include <QPointer>
#include <QThreadPool>

#include "Renovo/AppUpdater.hpp"

namespace renovo::ui {

bool isOwnBundle(const std::filesystem::path& bundle, const std::string& identifier) {
  if (!bundle.filename().string().ends_with(".app")) return false;
  auto info = BundleInfo::read(bundle);
  return info && info->text("CFBundleIdentifier") == identifier;
}

UpdateController::UpdateController(UpdateChecker& checker, std::function<TimePoint()> now,
                                   QObject* parent)
    : QObject(parent), checker_(checker), now_(std::move(now)) {
  hourly_.setInterval(3600 * 1000);
  connect(&hourly_, &QTimer::timeout, this, [this] { checkIfDue(); });
}

void UpdateController::launched(const std::filesystem::path& bundle) {
  if (!isOwnBundle(bundle, checker_.configuration().bundleIdentifier)) return;
  AppUpdater::sweepStaleStaging(bundle, {std::string(AppUpdater::stagingPrefix)}, 3600, now_());
  checkIfDue();
  hourly_.start();
}

void UpdateController::checkIfDue() {
  if (checker_.isDue(now_())) runCheck(nullptr);
}

void UpdateController::checkNow(std::function<void()> done) {
  runCheck(std::move(done));
}

void UpdateController::runCheck(std::function<void()> done) {
  TimePoint now = now_();
  auto fetch = checker_.beginCheck(now);
  notify();
  if (!fetch) {
    if (done) done();
    return;
  }
  checking_ = true;
  QPointer<UpdateController> self(this);
  QThreadPool::globalInstance()->start(
      [self, now, fetch = std::move(*fetch), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<UpdateChecker::FetchOutcome>(fetch());
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, now, outcome, done = std::move(done)] {
              if (!self) return;
              self->checking_ = false;
              self->checker_.finishCheck(now, std::move(*outcome));
              self->notify();
              if (done) done();
            },
            Qt::QueuedConnection);
      });
}

void UpdateController::install(std::function<void(const std::optional<Failure>&)> finished) {
  QPointer<UpdateController> self(this);
  // The quit and the windows hooks belong to this thread: the install,
  // running on the pool, asks here and waits for the answer.
  AppUpdater::InstallEnvironment original = checker_.installEnvironment;
  auto here = [self](std::function<void()> f) -> std::function<void()> {
    if (!f) return nullptr;
    return [self, f] {
      if (self) QMetaObject::invokeMethod(self.data(), f, Qt::BlockingQueuedConnection);
    };
  };
  if (original.quit) {
    checker_.installEnvironment.quit = [self, quit = original.quit] {
      bool quitting = false;
      if (self)
        QMetaObject::invokeMethod(
            self.data(), [&] { quitting = quit(); }, Qt::BlockingQueuedConnection);
      return quitting;
    };
  }
  checker_.installEnvironment.keepWindows = here(original.keepWindows);
  checker_.installEnvironment.cancelKeptWindows = here(original.cancelKeptWindows);
  auto run = checker_.beginInstall([self](const InstallStage& stage) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, stage] {
          if (!self) return;
          self->checker_.reportStage(stage);
          self->notify();
        },
        Qt::QueuedConnection);
  });
  checker_.installEnvironment = std::move(original);
  notify();
  if (!run) {
    if (finished) finished(std::nullopt);
    return;
  }
  QThreadPool::globalInstance()->start(
      [self, run = std::move(*run), finished = std::move(finished)]() mutable {
        auto result = std::make_shared<std::optional<Failure>>(run());
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, result, finished = std::move(finished)] {
              if (!self) return;
              self->checker_.finishInstall(*result);
              self->notify();
              if (finished) finished(*result);
            },
            Qt::QueuedConnection);
      });
}

}  // namespace renovo::ui
