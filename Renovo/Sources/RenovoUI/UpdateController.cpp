#include "RenovoUI/UpdateController.hpp"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <mutex>

#include "Renovo/AppUpdater.hpp"

namespace renovo::ui {

// What the work on the other executor knows of the controller: the way back
// to the interface thread, and whether the controller is still there.
// `controller` is set and cleared on the interface thread only, where the
// steps handed back read it; the install's waits for the interface thread
// read `alive` under the lock.
struct UpdateController::Link {
  UpdateController::ToInterface toInterface;
  UpdateController* controller = nullptr;
  std::mutex lock;
  std::condition_variable answered;
  bool alive = true;

  // From the work's thread: runs `ask` on the interface thread and waits
  // for its answer; `refusal` when the controller goes before it answered.
  template <class T>
  T ask(std::shared_ptr<Link> self, std::function<T()> question, T refusal) {
    struct Answer {
      bool ready = false;
      T value{};
    };
    auto answer = std::make_shared<Answer>();
    toInterface([self, answer, question = std::move(question)] {
      if (!self->controller) return;
      T value = question();
      std::lock_guard guard(self->lock);
      answer->value = std::move(value);
      answer->ready = true;
      self->answered.notify_all();
    });
    std::unique_lock guard(lock);
    answered.wait(guard, [&] { return answer->ready || !alive; });
    return answer->ready ? std::move(answer->value) : refusal;
  }
};

bool isOwnBundle(const std::filesystem::path& bundle, const std::string& identifier) {
  if (!bundle.filename().string().ends_with(".app")) return false;
  auto info = BundleInfo::read(bundle);
  return info && info->text("CFBundleIdentifier") == identifier;
}

UpdateController::UpdateController(UpdateChecker& checker, boost::asio::any_io_executor work,
                                   ToInterface toInterface, std::function<TimePoint()> now,
                                   QObject* parent)
    : QObject(parent),
      checker_(checker),
      work_(std::move(work)),
      now_(std::move(now)),
      link_(std::make_shared<Link>()) {
  link_->toInterface = std::move(toInterface);
  link_->controller = this;
  hourly_.setInterval(3600 * 1000);
  connect(&hourly_, &QTimer::timeout, this, [this] { checkIfDue(); });
}

UpdateController::~UpdateController() {
  link_->controller = nullptr;
  std::lock_guard guard(link_->lock);
  link_->alive = false;
  link_->answered.notify_all();
}

void UpdateController::launched(const std::filesystem::path& bundle) {
  if (!isOwnBundle(bundle, checker_.configuration().bundleIdentifier)) return;
  AppUpdater::sweepStaleStaging(bundle, {std::string(AppUpdater::stagingPrefix)}, 3600, now_());
  checkIfDue();
  hourly_.start();
}

void UpdateController::checkIfDue() {
  if (checker_.isDue(now_())) runCheck(nullptr, UpdateChecker::Check::automatic);
}

void UpdateController::checkNow(std::function<void()> done, UpdateChecker::Check kind) {
  runCheck(std::move(done), kind);
}

void UpdateController::runCheck(std::function<void()> done, UpdateChecker::Check kind) {
  TimePoint now = now_();
  auto fetch = checker_.beginCheck(now, kind);
  notify();
  if (!fetch) {
    if (done) done();
    return;
  }
  checking_ = true;
  boost::asio::post(
      work_, [link = link_, now, fetch = std::move(*fetch), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<UpdateChecker::FetchOutcome>(fetch());
        link->toInterface([link, now, outcome, done = std::move(done)] {
          UpdateController* self = link->controller;
          if (!self) return;
          self->checking_ = false;
          self->checker_.finishCheck(now, std::move(*outcome));
          self->notify();
          if (done) done();
        });
      });
}

void UpdateController::install(std::function<void(const std::optional<Failure>&)> finished) {
  // The quit and the windows hooks belong to this thread: the install, on
  // the work executor, asks here and waits for the answer.
  AppUpdater::InstallEnvironment environment = checker_.installEnvironment;
  auto asked = [link = link_](std::function<void()> hook) -> std::function<void()> {
    if (!hook) return nullptr;
    return [link, hook] {
      link->ask<bool>(
          link,
          [hook] {
            hook();
            return true;
          },
          false);
    };
  };
  if (environment.quit)
    environment.quit = [link = link_, quit = environment.quit] {
      return link->ask<bool>(link, quit, false);
    };
  environment.keepWindows = asked(environment.keepWindows);
  environment.cancelKeptWindows = asked(environment.cancelKeptWindows);
  auto run = checker_.beginInstall(
      [link = link_](const InstallStage& stage) {
        link->toInterface([link, stage] {
          UpdateController* self = link->controller;
          if (!self) return;
          self->checker_.reportStage(stage);
          self->notify();
        });
      },
      std::move(environment));
  notify();
  if (!run) {
    if (finished) finished(std::nullopt);
    return;
  }
  boost::asio::post(
      work_, [link = link_, run = std::move(*run), finished = std::move(finished)]() mutable {
        auto result = std::make_shared<std::optional<Failure>>(run());
        link->toInterface([link, result, finished = std::move(finished)] {
          UpdateController* self = link->controller;
          if (!self) return;
          self->checker_.finishInstall(*result);
          self->notify();
          if (finished) finished(*result);
        });
      });
}

}  // namespace renovo::ui
