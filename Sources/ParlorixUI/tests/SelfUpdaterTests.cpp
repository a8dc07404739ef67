// The self-updater as the application wires it: this application's kit
// settings, a build without an update host, checks whose outcome reaches
// the settings file and the person, and an install with its progress
// window and failure alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <atomic>
#include <filesystem>

#include "Fakes.hpp"
#include "ParlorixUI/app/SelfUpdater.hpp"
#include "RenovoUI/UpdateProgress.hpp"

namespace parlorix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs the event loop until the condition holds or five seconds have passed, so results from other
// threads can arrive. The condition is called many times and must change nothing; the last call
// decides, so one that turns true just at the limit still counts.
bool runUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

// A temporary folder with an empty application bundle in it. The process id keeps parallel runs
// apart and the counter keeps folders within one run apart. Declare it before the Scene that uses
// it, so that it is removed after the Scene is gone.
struct Folder {
  Folder() {
    path = fs::temp_directory_path() /
           ("parlorix-self-updater-" + std::to_string(QApplication::applicationPid()) + "-" +
            std::to_string(counter++));
    fs::create_directories(path / "Parlorix.app" / "Contents");
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
  static inline int counter = 0;
};

// The updater of an installed copy in `folder`, whose feed answers `feed`.
struct Scene {
  // Wires the real updater and controller to recorders: prompts and opened pages land in vectors,
  // and clock, timers and alerts are the test's own. The lambdas hold `this`, so a Scene must stay
  // where it was built.
  Scene(const fs::path& folder, std::string host, std::function<std::string()> feed)
      : defaults(folder / "defaults.json") {
    auto kitDefaults = std::make_shared<KitDefaults>(defaults);
    SelfUpdater::Parts parts;
    parts.configuration = Updates::configuration(kitDefaults, host);
    parts.currentVersion = "1.0";
    parts.systemVersion = {12, 0, 0};
    parts.bundle = folder / "Parlorix.app";
    parts.now = [this] { return now; };
    // A null `feed` leaves the fetch that Parts comes with.
    if (feed) parts.fetch = [feed](const std::string&) { return feed(); };
    // The answer is the index of the button pressed. It is the same for every prompt until the
    // test changes it, so 0 presses the first button each time.
    parts.ask = [this](const renovo::ui::Prompt& prompt) {
      prompts.push_back(prompt);
      return answer;
    };
    parts.open = [this](const std::string& url) { opened.push_back(url); };
    parts.signer = "Sam Signer";
    updater = std::make_unique<SelfUpdater>(std::move(parts));
    updates = std::make_unique<UpdateController>(
        UpdateController::Ports{*updater, timers, alerts, [this] { return now; }, true});
    updates->setOnChange([this] { ++changes; });
  }
  // The controller was built on the updater and goes first. Both go while the clock, timers and
  // vectors their callbacks use still exist.
  ~Scene() {
    updates.reset();
    updater.reset();
  }

  JsonDefaults defaults;
  Date now = at(0);
  FakeTimers timers;
  FakeAlerts alerts;
  std::vector<renovo::ui::Prompt> prompts;
  std::vector<std::string> opened;
  int answer = 0;
  int changes = 0;
  std::unique_ptr<SelfUpdater> updater;
  std::unique_ptr<UpdateController> updates;
};

TEST(SelfUpdater, TheApplicationsKitSettings) {
  struct Case {
    std::string host, feed;
  };
  // No host gives no feed address, and a slash at the end of the host is not doubled.
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"https://updates.example.org", "https://updates.example.org/latest/appcast.json"},
           {"https://updates.example.org/", "https://updates.example.org/latest/appcast.json"}})
    EXPECT_EQ(Updates::manifestURL(c.host), c.feed) << c.host;

  auto defaults = std::make_shared<renovo::MemoryDefaults>();
  auto configuration = Updates::configuration(defaults, "https://updates.example.org");
  EXPECT_EQ(configuration.appName, "Parlorix");
  EXPECT_EQ(configuration.bundleIdentifier, "com.parlorix.app");
  // In seconds: one day.
  EXPECT_EQ(configuration.checkInterval, 86400);
  EXPECT_EQ(configuration.swap, renovo::SwapStrategy::builtIn());
  EXPECT_EQ(configuration.requiredExecutables,
            (std::vector<std::string>{"Contents/Helpers/parlorix"}));
  EXPECT_EQ(configuration.automaticChecksKey, "Renovo.automaticChecks");
  EXPECT_EQ(configuration.lastCheckKey, "Renovo.lastCheck");
  // Compares pointers: the configuration keeps the very object it was given.
  EXPECT_EQ(configuration.defaults, defaults);
  // Feed checks and archive downloads name the product and its version.
  for (auto purpose :
       {renovo::UpdateUserAgent::Purpose::check, renovo::UpdateUserAgent::Purpose::download})
    EXPECT_EQ(configuration.userAgentValue(purpose, "1.0", "1.0", {12, 4, 0}, at(0)),
              "Parlorix/1.0 (build 1.0; Linux 12.4.0) Renovo (" +
                  std::string(renovo::UpdateUserAgent::text(purpose)) + ")");
}

TEST(SelfUpdater, ABuildWithoutAnUpdateHostSaysSoAndNothingElseFails) {
  Folder folder;
  // The kit's own request, which must never be made here.
  Scene scene(folder.path, "", nullptr);
  scene.updates->launched();
  // An automatic check shows no prompt, so the change callback is the only sign that it has ended.
  ASSERT_TRUE(runUntil([&] { return scene.changes == 1; }));
  EXPECT_TRUE(scene.prompts.empty()) << "an automatic check showed something";

  // Asked for by a person, the same failure is now told in a prompt.
  scene.updates->checkNow();
  ASSERT_TRUE(runUntil([&] { return !scene.prompts.empty(); }));
  EXPECT_EQ(scene.prompts.back().title, "Couldn't check for updates");
  EXPECT_EQ(scene.prompts.back().body, "No update source is configured for this build.");
  EXPECT_EQ(scene.updates->offered(), std::nullopt);
  // A check that had no feed to ask leaves no time behind.
  EXPECT_EQ(scene.defaults.number("Renovo.lastCheck"), std::nullopt);
  EXPECT_EQ(scene.updates->signer(), "Sam Signer");
}

TEST(SelfUpdater, ChecksReachTheSettingsFileAndTheOfferOpensOnlyItsPage) {
  Folder folder;
  // Atomic because the fetch may run off the main thread, and declared before the scene, whose
  // feed refers to it.
  std::atomic<int> fetches{0};
  Scene scene(folder.path, "https://updates.example.org", [&] {
    ++fetches;
    return std::string(R"({"version":"2.0","url":"https://updates.example.org/Parlorix.dmg"})");
  });
  scene.updates->launched();
  ASSERT_TRUE(runUntil([&] { return scene.changes == 1; }));
  EXPECT_EQ(scene.updates->offered(), "2.0");
  EXPECT_TRUE(scene.prompts.empty());

  // The check is kept in the settings file, so the next start is not due.
  EXPECT_EQ(JsonDefaults(folder.path / "defaults.json").number("Renovo.lastCheck"), 1'800'000'000);
  // Read back through a fresh JsonDefaults, which can only know the value from the file, so the
  // setting was written at once.
  scene.updates->setAutomaticallyChecks(false);
  EXPECT_EQ(JsonDefaults(folder.path / "defaults.json").boolean("Renovo.automaticChecks"), false);
  // Fired by hand; at(0) throws if no timer is live. The count below stays at 1, as automatic
  // checks are off and the clock has not moved since the last one.
  scene.timers.live().at(0)->fire();
  QApplication::processEvents();
  EXPECT_EQ(fetches.load(), 1);

  // Without an archive the offer is the download; its answer opens the page.
  scene.updates->checkNow();
  ASSERT_TRUE(runUntil([&] { return !scene.prompts.empty(); }));
  // A check asked for by hand goes to the feed even with automatic checks off.
  EXPECT_EQ(fetches.load(), 2);
  EXPECT_EQ(scene.prompts.back().title, "Parlorix 2.0 is available");
  EXPECT_EQ(scene.prompts.back().buttons,
            (std::vector<std::string>{"Download Archive\u2026", "Later"}));
  // Answer 0 pressed "Download Archive…", which opened the manifest's url.
  EXPECT_EQ(scene.opened, (std::vector<std::string>{"https://updates.example.org/Parlorix.dmg"}));
}

TEST(SelfUpdater, AnInstallShowsItsProgressAndThenWhyItFailed) {
  Folder folder;
  // With an archive and a digest in the manifest the offer is an install instead of a page. The 64
  // letters only have the length of a SHA-256 in hex; the installer below never compares them.
  Scene scene(folder.path, "https://updates.example.org", [] {
    return std::string(R"({"version":"2.0","url":"https://updates.example.org/Parlorix.dmg",)"
                       R"("archive":"https://updates.example.org/Parlorix.zip",)"
                       R"("sha256":")" +
                       std::string(64, 'a') + R"("})");
  });
  std::atomic<bool> release{false};
  // A failed expectation below must not leave the install waiting forever.
  struct Release {
    // Declared after the scene, so it is destroyed first: the flag is set before the scene takes
    // the updater down.
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } guard{release};
  // Stands in for the whole install and must be set before checkNow(). It reports one stage, then
  // holds the install there until released, so the window can be looked at in between.
  scene.updater->checker().installer = [&](const renovo::UpdateManifest&,
                                           const renovo::UpdaterConfiguration&, const std::string&,
                                           const renovo::AppUpdater::InstallEnvironment& env) {
    // 2,500,000 of 5,000,000 bytes, which the window words as "2.5 MB".
    env.report(renovo::InstallStage::downloading(2'500'000, 5'000'000));
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::optional(renovo::Failure::download("the server returned 206"));
  };
  scene.answer = 0;  // Update and Relaunch, then OK
  scene.updates->checkNow();
  ASSERT_TRUE(runUntil([&] { return scene.updater->progressWindow() != nullptr; }));
  auto* progress = scene.updater->progressWindow();
  // Waited for separately: the window can be up before the reported stage has reached its line.
  ASSERT_TRUE(runUntil([&] {
    return progress->stageLine()->text().startsWith(QStringLiteral("Downloading \u2014 2.5 MB"));
  })) << progress->stageLine()->text().toStdString();
  EXPECT_TRUE(progress->isVisible());
  // Only the offer so far; the failure alert will be the second prompt.
  EXPECT_EQ(scene.prompts.size(), 1u);

  release = true;
  ASSERT_TRUE(runUntil([&] { return scene.prompts.size() == 2; }));
  // The window is gone by the time the alert is up, so `progress` must not be used from here on.
  EXPECT_EQ(scene.updater->progressWindow(), nullptr);
  EXPECT_EQ(scene.prompts.back().title, "Couldn't install the update");
  EXPECT_EQ(scene.prompts.back().body, "Couldn't download the update: the server returned 206");
  // OK comes first here, so the answer 0 that started the install now just closes the alert.
  EXPECT_EQ(scene.prompts.back().buttons,
            (std::vector<std::string>{"OK", "Download Archive\u2026"}));
}

}  // namespace
}  // namespace parlorix
