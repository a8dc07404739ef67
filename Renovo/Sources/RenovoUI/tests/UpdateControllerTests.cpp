// The controller runs checks and installs off the interface thread and
// hands every change back to it; once it is gone, nothing comes back and an
// install waiting for it is let go.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <fstream>
#include <future>

#include "RenovoUI/UpdateController.hpp"
#include "support/TestConfiguration.hpp"

namespace renovo::ui {
namespace {

// Steps handed back by the controller sit in the event queue until this loop runs them, so a test
// that merely slept would wait in vain. It gives up after five seconds, and asks the condition
// once more at the end so that a change made by the last round of events still counts.
bool runUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

// A controller with a counted fetch, a real worker thread and the test's thread as the interface.
// The checker and the controller are built in the constructor's body because the members' own
// initialisers have run by then, so the pool, though declared last, already exists when its
// executor is taken.
struct Scene {
  Scene() {
    configuration = testing::testConfiguration(defaults, "https://p.test/", "team");
    checker = std::make_unique<UpdateChecker>(
        configuration,
        [this](const std::string&) {
          fetchThread = QThread::currentThread();
          ++fetches;
          return std::string(R"({"version":"2.0","url":"https://p.test/"})");
        },
        "1.0", SystemVersion{12, 0, 0});
    // The third argument is the way back: a queued call runs its step later, in the event loop of
    // the receiver's thread, never directly on the worker. The last one is a clock that stands
    // still unless a test moves it.
    controller = std::make_unique<UpdateController>(
        *checker, work.get_executor(),
        [this](std::function<void()> step) {
          QMetaObject::invokeMethod(&receiver, std::move(step), Qt::QueuedConnection);
        },
        [this] { return now; });
  }
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  UpdaterConfiguration configuration;
  // Belongs to the thread that makes the scene, which is how the queued steps find their way to
  // the test's thread.
  QObject receiver;
  std::unique_ptr<UpdateChecker> checker;
  std::unique_ptr<UpdateController> controller;
  TimePoint now = std::chrono::system_clock::now();
  // Written by the fetch on the worker and read by the test, hence atomic, like the counter below.
  std::atomic<QThread*> fetchThread{nullptr};
  std::atomic<int> fetches{0};
  // Joined first, before what its work hands back to.
  boost::asio::thread_pool work{1};
};

TEST(UpdateControllerTest, ChecksOffTheInterfaceThread) {
  Scene s;
  bool done = false;
  // The state is already Checking when checkNow() returns, before the worker has answered, so the
  // interface can show it at once.
  s.controller->checkNow([&] { done = true; });
  EXPECT_EQ(s.checker->state(), UpdateChecker::State(UpdateChecker::Checking{}));
  ASSERT_TRUE(runUntil([&] { return done; }));
  // The fetch may block on the network, so it must not have run on the thread that draws the
  // windows.
  EXPECT_NE(s.fetchThread.load(), QThread::currentThread());
  EXPECT_EQ(s.checker->availableVersion(), "2.0");
  // Just checked: not due again.
  s.controller->checkIfDue();
  EXPECT_FALSE(s.controller->isChecking());
  EXPECT_EQ(s.fetches.load(), 1);
}

// The launch check depends on the identifier in the folder's Info file: with another application's
// identifier nothing starts, and with the configured one a check begins in the same call.
TEST(UpdateControllerTest, LaunchChecksOnlyFromTheApplicationsOwnFolder) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() /
                ("renovo-controller-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(folder / "Parlorix.app/Contents");
  std::filesystem::create_directories(folder / ".renovo-download-left");
  std::ofstream(folder / "Parlorix.app/Contents/Info") << R"({"CFBundleIdentifier":"other"})";
  Scene s;
  s.controller->launched(folder / "Parlorix.app");
  EXPECT_FALSE(s.controller->isChecking());
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before launched() reads it.
  std::ofstream(folder / "Parlorix.app/Contents/Info", std::ios::trunc)
      << R"({"CFBundleIdentifier":"com.parlorix.app"})";
  s.controller->launched(folder / "Parlorix.app");
  EXPECT_TRUE(s.controller->isChecking());
  ASSERT_TRUE(runUntil([&] { return !s.controller->isChecking(); }));
  EXPECT_EQ(s.fetches.load(), 1);
  std::filesystem::remove_all(folder);
}

// The installer runs on the pool but its request to quit must be answered on the interface thread.
// The test refuses to quit, which has to come back through the waiting installer as the install's
// failure.
TEST(UpdateControllerTest, InstallsOnThePoolAndQuitsHere) {
  Scene s;
  // Run directly on this thread so that an update is already available when the install begins.
  s.checker->check(s.now);
  QThread* quitThread = nullptr;
  s.checker->installEnvironment.quit = [&] {
    quitThread = QThread::currentThread();
    return false;
  };
  std::vector<InstallStage> seen;
  // Notes the stage at every change the controller announces; changes while no stage is set are
  // passed over.
  s.controller->changed = [&] {
    if (auto stage = s.checker->installStage()) seen.push_back(*stage);
  };
  // Stands in for the real installer with the two calls that cross threads: a stage report, and a
  // quit whose answer decides the outcome.
  s.checker->installer = [](const UpdateManifest&, const UpdaterConfiguration&, const std::string&,
                            const AppUpdater::InstallEnvironment& env) -> std::optional<Failure> {
    env.report(InstallStage::verifying());
    if (env.quit && !env.quit()) return Failure::install("the app didn't quit");
    return std::nullopt;
  };
  // The outer optional says whether the install has ended and the inner one how. A success would
  // be an empty failure inside a filled outcome, so has_value() tells it apart from an install
  // still running.
  std::optional<std::optional<Failure>> outcome;
  s.controller->install([&](const std::optional<Failure>& f) { outcome = f; });
  EXPECT_TRUE(s.checker->isInstalling());
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, Failure::install("the app didn't quit"));
  EXPECT_EQ(quitThread, QThread::currentThread());
  EXPECT_FALSE(s.checker->isInstalling());
  // Looks for the stage anywhere in the list, since the number of announcements around it isn't
  // fixed.
  EXPECT_NE(std::find(seen.begin(), seen.end(), InstallStage::verifying()), seen.end());
  // The kind of failure supplies the first half of the sentence and the installer's own words the
  // second.
  EXPECT_EQ(s.checker->installFailure(), "Couldn't replace the installed app: the app didn't quit");
}

// Gone while its work runs: a check's outcome and an install's stages find
// nobody, and an install that waits for the quit's answer is refused and
// ends, so the work's owner can join it.
TEST(UpdateControllerTest, WorkThatOutlivesTheControllerEndsAndHandsNothingBack) {
  Scene s;
  s.checker->check(s.now);
  bool quitAsked = false;
  s.checker->installEnvironment.quit = [&] {
    quitAsked = true;
    return true;
  };
  // Two signals from the worker: the first says it is about to ask for the quit, the second
  // carries the result it ended with.
  std::promise<void> askingToQuit;
  std::promise<std::optional<Failure>> ended;
  s.checker->installer = [&](const UpdateManifest&, const UpdaterConfiguration&, const std::string&,
                             const AppUpdater::InstallEnvironment& env) -> std::optional<Failure> {
    env.report(InstallStage::verifying());
    askingToQuit.set_value();
    std::optional<Failure> outcome;
    if (!env.quit()) outcome = Failure::install("the app didn't quit");
    ended.set_value(outcome);
    return outcome;
  };
  bool finished = false;
  s.controller->install([&](const std::optional<Failure>&) { finished = true; });
  // Waits without running events, so a quit request already queued for this thread can't be
  // answered. The controller may go just before or just after the request is made, and in both
  // cases the installer must be refused.
  askingToQuit.get_future().wait();
  s.controller.reset();
  auto outcome = ended.get_future();
  // The limit turns an installer left waiting for ever into a failed check instead of a hung test
  // run.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), Failure::install("the app didn't quit"));
  // Joining first means the worker can queue nothing more; the events are then run once, so a late
  // quit or outcome that had slipped through would show in the two flags.
  s.work.join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(quitAsked);
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace renovo::ui
