// The checker: when a check is due, what each feed gives, the dismissal and
// the one install at a time; the feed's User-Agent on the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ParlorixPlatform/log/LogSink.hpp"
#include "Renovo/HTTPGet.hpp"
#include "Renovo/UpdateChecker.hpp"
#include "support/FeedServer.hpp"
#include "support/TestBundles.hpp"
#include "support/TestConfiguration.hpp"

namespace renovo::testing {
namespace {

using namespace std::chrono;

// Noon UTC on 4 March 2026. The tests pass this instant in rather than read the clock, so the
// interval sums below come out the same on every run.
const TimePoint now = sys_days(year(2026) / 3 / 4) + hours(12);

// An UpdateChecker whose feed is scripted: a test sets feed, failWith or duringFetch between
// checks and reads urls to count the fetches. The fetch closure keeps this, so an instance must
// stay where it was built.
struct Checker {
  explicit Checker(std::string version = "1.0") {
    // The configuration shares the defaults object with this struct, so a test can plant a
    // last-check time and read back the one the checker stored.
    configuration =
        testing::testConfiguration(defaults, "https://parlorix.test/latest/appcast.json", "team");
    checker = std::make_unique<UpdateChecker>(
        configuration,
        [this](const std::string& url) {
          // Recorded before the hook and the throw, so a fetch that fails is counted too.
          urls.push_back(url);
          if (duringFetch) duringFetch();
          if (failWith) throw std::runtime_error(*failWith);
          return feed;
        },
        version, SystemVersion{12, 0, 0});
  }
  // A missing time reads as 0, which lets a test tell "nothing recorded" from a real time with a
  // plain comparison.
  double lastCheckSeconds() const { return defaults->number("Renovo.lastCheck").value_or(0); }

  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  UpdaterConfiguration configuration;
  std::string feed = R"({"version":"2.0","url":"https://parlorix.test/P.img"})";
  std::optional<std::string> failWith;
  std::function<void()> duringFetch;
  std::vector<std::string> urls;
  std::unique_ptr<UpdateChecker> checker;
};

double seconds(TimePoint t) {
  return duration<double>(t.time_since_epoch()).count();
}

// Covers both sides of the interval. With nothing stored the first check is due; after that the
// number of fetched addresses shows whether checkIfDue went ahead or returned without asking the
// feed.
TEST(UpdateCheckerTest, ChecksWhenDue) {
  Checker c;
  c.checker->checkIfDue(now);
  EXPECT_EQ(c.urls.size(), 1u);
  EXPECT_EQ(c.lastCheckSeconds(), seconds(now));

  // Exactly 86,400 seconds ago is already due. One second less, in the next step, is not, so the
  // boundary itself belongs to the due side.
  c.defaults->setNumber("Renovo.lastCheck", seconds(now - std::chrono::seconds(86400)));
  c.checker->checkIfDue(now);
  EXPECT_EQ(c.urls.size(), 2u);
  c.defaults->setNumber("Renovo.lastCheck", seconds(now - std::chrono::seconds(86399)));
  c.checker->checkIfDue(now);
  EXPECT_EQ(c.urls.size(), 2u);
  // A last check in the future waits a whole interval after it.
  c.defaults->setNumber("Renovo.lastCheck", seconds(now + hours(1)));
  // This is 23 hours after the stored time, one hour short of the interval, although a whole day
  // has passed since now.
  c.checker->checkIfDue(now + hours(24));
  EXPECT_EQ(c.urls.size(), 2u);

  // With the switch off even a stored 0, which counts as no check at all, starts nothing. An
  // explicit check() ignores both the switch and the interval.
  c.checker->setAutomaticallyChecks(false);
  c.defaults->setNumber("Renovo.lastCheck", 0);
  c.checker->checkIfDue(now);
  EXPECT_EQ(c.urls.size(), 2u);
  c.checker->check(now);
  EXPECT_EQ(c.urls.size(), 3u);
}

// Each feed is read by version 1.0 on system 12.0.0. "1.0.0" equals 1.0 and is no update. A
// minimum system of "13" hides the offer, "12.0" is met, and the unreadable "new" does not hold it
// back. An unreadable version still records the check, because the manifest itself was parsed; a
// manifest without the key records none.
TEST(UpdateCheckerTest, OutcomesOfFeeds) {
  struct Case {
    std::string feed;
    UpdateChecker::State state;
    bool recordsCheck;
  } cases[] = {
      {R"({"version":"2.0","url":"https://p.test/"})",
       UpdateChecker::Available{UpdateManifest{"2.0", "https://p.test/", {}, {}, {}, {}, {}}},
       true},
      {R"({"version":"1.0.0","url":"https://p.test/"})", UpdateChecker::UpToDate{}, true},
      {R"({"version":"0.9","url":"https://p.test/"})", UpdateChecker::UpToDate{}, true},
      {R"({"version":"2.0","url":"https://p.test/","minimumSystemVersion":"13"})",
       UpdateChecker::UpToDate{}, true},
      {R"({"version":"2.0","url":"https://p.test/","minimumSystemVersion":"12.0"})",
       UpdateChecker::Available{UpdateManifest{"2.0", "https://p.test/", "12.0", {}, {}, {}, {}}},
       true},
      {R"({"version":"2.0","url":"https://p.test/","minimumSystemVersion":"new"})",
       UpdateChecker::Available{UpdateManifest{"2.0", "https://p.test/", "new", {}, {}, {}, {}}},
       true},
      {R"({"version":"two","url":"https://p.test/"})",
       UpdateChecker::Failed{"Unreadable version in the update manifest."}, true},
      {R"({"url":"https://p.test/"})",
       UpdateChecker::Failed{"The value for the key \"version\" is missing."}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.feed);
    Checker c;
    c.feed = k.feed;
    c.checker->check(now);
    EXPECT_EQ(c.checker->state(), k.state);
    EXPECT_EQ(c.lastCheckSeconds() > 0, k.recordsCheck);
  }
  // The feed offers a readable 2.0 here, so the failure comes from the running version,
  // "1.0-beta", and has its own wording.
  Checker unreadableBuild("1.0-beta");
  unreadableBuild.checker->check(now);
  EXPECT_EQ(unreadableBuild.checker->state(),
            UpdateChecker::State(UpdateChecker::Failed{"Unreadable version in this build."}));
}

TEST(UpdateCheckerTest, AnOfferIsHiddenWhileCheckingAndAfterDismissal) {
  Checker c;
  // With no offer there is nothing to dismiss, so no version is remembered.
  c.checker->dismissCurrent();
  EXPECT_EQ(c.checker->dismissedVersion(), std::nullopt);
  c.checker->check(now);
  ASSERT_TRUE(c.checker->availableUpdate());

  // The outer optional tells whether the hook ran at all, the inner one what availableUpdate()
  // answered. Without the outer one a hook that never ran would look like a hidden offer.
  std::optional<std::optional<UpdateManifest>> seenWhileChecking;
  c.duringFetch = [&] { seenWhileChecking = c.checker->availableUpdate(); };
  c.failWith = "The network connection was lost.";
  c.checker->check(now);
  ASSERT_TRUE(seenWhileChecking);
  EXPECT_EQ(*seenWhileChecking, std::nullopt);
  EXPECT_EQ(c.checker->state(),
            UpdateChecker::State(UpdateChecker::Failed{"The network connection was lost."}));
  // The failed check replaced the earlier offer of 2.0 instead of leaving it standing.
  EXPECT_EQ(c.checker->pendingUpdate(), std::nullopt);

  c.failWith.reset();
  c.duringFetch = nullptr;
  c.checker->check(now);
  c.checker->dismissCurrent();
  // Dismissal is remembered by version. It empties pendingUpdate() but not availableUpdate(), so
  // the update can still be installed on request, and a later 2.1 is pending again because it
  // differs from the dismissed 2.0.
  EXPECT_EQ(c.checker->dismissedVersion(), "2.0");
  EXPECT_EQ(c.checker->pendingUpdate(), std::nullopt);
  EXPECT_TRUE(c.checker->availableUpdate());
  c.feed = R"({"version":"2.1","url":"https://p.test/"})";
  c.checker->check(now);
  EXPECT_EQ(c.checker->pendingUpdate()->version, "2.1");
}

TEST(UpdateCheckerTest, RunsOneInstallAndKeepsItsFailure) {
  Checker c;
  int installs = 0;
  std::optional<Failure> outcome = Failure(Failure::Kind::hashMismatch);
  // Stands in for the real install and runs inside installAvailableUpdate(), so the expectations
  // in it see the checker in the middle of an install. It reads outcome by reference, which lets
  // the second run below end differently.
  c.checker->installer = [&](const UpdateManifest&, const UpdaterConfiguration&,
                             const std::string& running,
                             const AppUpdater::InstallEnvironment& env) {
    ++installs;
    EXPECT_EQ(running, "1.0");
    EXPECT_TRUE(c.checker->isInstalling());
    // Nothing else starts while this one runs.
    EXPECT_EQ(c.checker->installAvailableUpdate(), std::nullopt);
    // A check asked for during an install must not take away the offer that is being installed.
    c.checker->check(now);
    EXPECT_TRUE(c.checker->availableUpdate());
    env.report(InstallStage::verifying());
    EXPECT_EQ(c.checker->installStage(), InstallStage::verifying());
    // Taken in the second run alone: the cancellation has to reach the installer through
    // env.cancelled while it is still running.
    if (outcome && outcome->kind() == Failure::Kind::cancelled) {
      c.checker->cancelInstall();
      EXPECT_TRUE(env.cancelled());
    }
    return outcome;
  };
  EXPECT_EQ(c.checker->installAvailableUpdate(), std::nullopt);  // nothing available yet
  EXPECT_EQ(installs, 0);
  c.checker->check(now);
  EXPECT_EQ(c.checker->installAvailableUpdate(), Failure(Failure::Kind::hashMismatch));
  // The nested call made by the installer returned nothing, and so does a successful install. The
  // count of 1 is what proves that no second install was started.
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(c.checker->installStage(), std::nullopt);
  EXPECT_EQ(c.checker->installFailure(),
            "The download didn't match its published checksum, so it wasn't installed.");

  // The hash failure of the first run is still stored at this point. A cancelled run clears it and
  // leaves no message of its own, since the person asked for it.
  outcome = Failure::cancelled();
  EXPECT_EQ(c.checker->installAvailableUpdate(), Failure::cancelled());
  EXPECT_EQ(c.checker->installFailure(), std::nullopt);
  EXPECT_EQ(c.checker->installStage(), std::nullopt);
}

// What the person finds in the log afterwards: one line for an update
// found, installed, failed or cancelled, and for a failed check, saying
// whether the check was automatic; words of the host or the download never
// split a line.
TEST(UpdateCheckerTest, EachOutcomeLeavesOneLineInTheLog) {
  TemporaryFolder temp;
  parlorix::LogSink::useFolder(temp.path);
  const auto file = temp.path / "Parlorix.log";
  std::size_t seen = 0;
  // The lines written since the last call, without their time stamps.
  auto newLines = [&] {
    // The whole file is read again on each call and the lines before seen are skipped: after one
    // line has been read, a file of two yields just the second. The first 25 characters hold the
    // time stamp, which changes from run to run.
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::string line; std::getline(in, line); ++at)
      if (at >= seen) lines.push_back(line.size() > 25 ? line.substr(25) : line);
    seen = at;
    return lines;
  };
  using Lines = std::vector<std::string>;

  Checker c;
  c.failWith = "The server couldn't be reached (connect: refused).";
  // Due because nothing is stored yet. The failure stores nothing either, and the wording
  // "automatic" comes from the call used, as the explicit check after it shows.
  c.checker->checkIfDue(now);
  EXPECT_EQ(newLines(), Lines{"warning [updates] The automatic update check failed: The server "
                              "couldn't be reached (connect: refused)."});
  c.checker->check(now);
  EXPECT_EQ(newLines(), Lines{"warning [updates] The update check failed: The server couldn't be "
                              "reached (connect: refused)."});

  c.failWith.reset();
  c.checker->check(now);
  EXPECT_EQ(newLines(), Lines{"info [updates] Version 2.0 is available (this is 1.0)."});
  c.feed = R"({"version":"1.0","url":"https://p.test/"})";
  c.checker->check(now);
  EXPECT_EQ(newLines(), Lines{}) << "an up-to-date check is no event";
  c.feed = R"({"version":"2.0","url":"https://p.test/"})";
  c.checker->check(now);
  // Drops the line about the update just found, so the loop below sees nothing but what the
  // installs write.
  newLines();

  std::optional<Failure> outcome;
  c.checker->installer = [&](const UpdateManifest&, const UpdaterConfiguration&, const std::string&,
                             const AppUpdater::InstallEnvironment&) { return outcome; };
  struct Case {
    std::optional<Failure> outcome;
    std::string line;
  } cases[] = {
      {std::nullopt, "info [updates] Version 2.0 is installed; Parlorix starts again as it."},
      {Failure::download("the server returned 404"),
       "warning [updates] The update to version 2.0 failed: Couldn't download the update: the "
       "server returned 404"},
      {Failure::signature("its contents don't match its signature (Contents/a\nerror [engine] "
                          "forged was added)"),
       "warning [updates] The update to version 2.0 failed: The download isn't correctly signed: "
       "its contents don't match its signature (Contents/a error [engine] forged was added)"},
      {Failure::cancelled(), "info [updates] The update to version 2.0 was cancelled."},
  };
  // The cases share one checker, and its offer of 2.0 outlasts each outcome, so the next install
  // can start without another check. In the signature case the line break inside the file name has
  // to arrive as a space, or the text after it would pass for a log entry of its own.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    outcome = k.outcome;
    c.checker->installAvailableUpdate();
    EXPECT_EQ(newLines(), Lines{k.line});
  }
}

TEST(UpdateCheckerTest, BuiltInFetchOverLoopback) {
  FeedServer server;
  server.route("/latest/appcast.json",
               {.body = R"({"version":"2.0","url":"https://parlorix.test/P.img"})"});
  Checker c;
  c.configuration.manifestURL = server.url("/missing.json");
  c.configuration.userAgent = UpdateUserAgent::app(true);
  // A null fetch function selects the built-in HTTP fetch. Each change to the configuration is
  // followed by a new checker.
  UpdateChecker checker(c.configuration, nullptr, "1.0", SystemVersion{12, 0, 0});
  checker.check(now);
  EXPECT_EQ(checker.state(),
            UpdateChecker::State(UpdateChecker::Failed{"The update server returned status 404."}));
  // A 404 is no successful check, so no time is stored and the next request still counts as the
  // first of its day, week and month.
  EXPECT_EQ(checker.lastCheck(), std::nullopt);

  c.configuration.manifestURL = server.url("/latest/appcast.json");
  UpdateChecker found(c.configuration, nullptr, "1.0", SystemVersion{12, 0, 0});
  found.check(now);
  EXPECT_EQ(found.availableVersion(), "2.0");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Request 0 was the missing feed, so request 1 is the one that found the update. The system in
  // the header is the running kernel's, not the 12.0.0 given to the checker for the minimum-system
  // test.
  EXPECT_EQ(requests[1].headers["user-agent"], "Parlorix/1.0 (Linux " +
                                                   SystemVersion::current().text() +
                                                   ") Renovo (check; first day week month)");
  EXPECT_EQ(requests[1].headers["cache-control"], "no-cache");

  // The product's own configuration sends no User-Agent of the kit's.
  c.configuration.userAgent = UpdateUserAgent::system();
  UpdateChecker plain(c.configuration, nullptr, "1.0", SystemVersion{12, 0, 0});
  plain.check(now);
  EXPECT_EQ(server.requests().back().headers.count("user-agent"), 0u);
}

}  // namespace
}  // namespace renovo::testing
