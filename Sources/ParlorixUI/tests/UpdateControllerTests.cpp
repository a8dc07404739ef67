// The update controller over a fake checker: what an installed copy and
// another copy do at start and every hour, which version is offered, and
// what a manual check shows.
#include <gtest/gtest.h>

#include "Fakes.hpp"
#include "ParlorixUI/model/UpdateController.hpp"

namespace parlorix::testing {
namespace {

// Stands in for the real checker and holds back its answers: each check leaves a callback in
// pending, and nothing is answered until settle() runs. A test can therefore look at the
// controller both before and after an answer. calls records checks and sweeps in the order the
// controller asked for them.
struct FakeChecker : UpdateCheckerPort {
  bool automatic = true;
  std::optional<std::string> available;
  std::optional<std::string> dismissed;
  // What a check finds when it is answered.
  std::optional<std::string> feed;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> pending;
  int alerts = 0;

  bool automaticallyChecks() const override { return automatic; }
  void setAutomaticallyChecks(bool on) override { automatic = on; }
  std::optional<std::string> availableVersion() const override { return available; }
  std::optional<std::string> dismissedVersion() const override { return dismissed; }
  // The answer to this one is only the callback; it leaves available as the test set it, while
  // check() copies feed into it.
  void checkIfDue(Date, std::function<void()> done) override {
    calls.push_back("checkIfDue");
    pending.push_back(std::move(done));
  }
  void check(Date, std::function<void()> done) override {
    calls.push_back("check");
    pending.push_back([this, done] {
      // feed is read when the answer runs, not when the check is asked for, so a test may still
      // set it between checkNow() and settle().
      available = feed;
      done();
    });
  }
  void presentAlert() override { ++alerts; }
  void sweepStaleStaging(const std::vector<std::string>& prefixes, double olderThan,
                         Date) override {
    calls.push_back("sweep " + prefixes.at(0) + " " + std::to_string(int(olderThan)));
  }
  std::string signer() const override { return "Parlorix Developers"; }
  void settle() {
    // The list is taken out before it is run, because a callback that starts another check pushes
    // onto pending and could move the elements under the loop. Such a check waits for the next
    // settle().
    auto run = std::move(pending);
    pending.clear();
    for (auto& f : run)
      f();
  }
};

// One controller with its fakes and a clock standing at at(0). updates is declared last and so
// destroyed first, while the fakes it was given are still there.
struct World {
  FakeChecker checker;
  FakeTimers timers;
  FakeAlerts alerts;
  int changes = 0;
  std::unique_ptr<UpdateController> updates;
  explicit World(bool applicable) {
    updates = std::make_unique<UpdateController>(
        UpdateController::Ports{checker, timers, alerts, [] { return at(0); }, applicable});
    updates->setOnChange([this] { ++changes; });
  }
};

// A trailing slash on the path is accepted, while a build folder, an identifier that differs only
// in the case of one letter, and no identifier at all are each turned down.
TEST(UpdateControllerTests, OnlyAnInstalledCopyIsApplicable) {
  struct Case {
    std::string path;
    std::optional<std::string> identifier;
    bool applicable;
  };
  for (const auto& c :
       std::vector<Case>{{"/home/sam/.local/opt/Parlorix.app", "com.parlorix.app", true},
                         {"/home/sam/.local/opt/Parlorix.app/", "com.parlorix.app", true},
                         {"/home/sam/src/parlorix/build", "com.parlorix.app", false},
                         {"/home/sam/.local/opt/Parlorix.app", "com.parlorix.App", false},
                         {"/home/sam/.local/opt/Parlorix.app", std::nullopt, false}})
    EXPECT_EQ(Updates::applicable(c.path, c.identifier), c.applicable) << c.path;
}

TEST(UpdateControllerTests, AnInstalledCopySweepsChecksAndLooksEveryHour) {
  World world(true);
  EXPECT_FALSE(world.updates->hasTimer());
  world.updates->launched();
  EXPECT_EQ(world.checker.calls, (std::vector<std::string>{"sweep .renovo- 3600", "checkIfDue"}));
  world.checker.settle();
  EXPECT_EQ(world.changes, 1);
  ASSERT_EQ(world.timers.live().size(), 1u);
  EXPECT_EQ(world.timers.live()[0]->seconds, 3600);
  // A timer serves one look: firing the first asks checkIfDue again and makes a second timer, so
  // made holds two and the second is the live one.
  world.timers.live()[0]->fire();
  world.checker.settle();
  EXPECT_EQ(world.changes, 2);
  EXPECT_EQ(std::count(world.checker.calls.begin(), world.checker.calls.end(), "checkIfDue"), 2);
  ASSERT_EQ(world.timers.made.size(), 2u);
  EXPECT_EQ(world.timers.made[1]->seconds, 3600);
  EXPECT_FALSE(world.timers.made[1]->cancelled);
  // Launched again: the hourly look is replaced, not doubled.
  world.updates->launched();
  EXPECT_TRUE(world.timers.made[1]->cancelled);
  EXPECT_FALSE(world.timers.made.back()->cancelled);
}

TEST(UpdateControllerTests, AnotherCopyNeverChecksOnItsOwnNorOffersButChecksWhenAsked) {
  World world(false);
  // A version is there to be offered, so the empty offered() below comes from the copy not being
  // applicable and not from a lack of news.
  world.checker.available = "1.2.0";
  world.updates->launched();
  EXPECT_TRUE(world.checker.calls.empty());
  EXPECT_FALSE(world.updates->hasTimer());
  EXPECT_FALSE(world.updates->offered());
  world.updates->checkNow();
  world.checker.settle();
  EXPECT_EQ(world.checker.calls, (std::vector<std::string>{"check"}));
  EXPECT_EQ(world.checker.alerts, 1);
}

// offered() follows the checker's state at the moment it is called: nothing is launched or checked
// here, yet each change to available or dismissed shows at once.
TEST(UpdateControllerTests, ADismissedVersionIsNotOfferedUntilANewerOneComes) {
  World world(true);
  world.checker.available = "1.2.0";
  EXPECT_EQ(world.updates->offered(), "1.2.0");
  world.checker.dismissed = "1.2.0";
  EXPECT_FALSE(world.updates->offered());
  world.checker.available = "1.3.0";
  EXPECT_EQ(world.updates->offered(), "1.3.0");
}

TEST(UpdateControllerTests, AManualCheckWaitsForAnAgentAndAsksTheBlockerOnlyForAnUpdate) {
  World world(true);
  int asked = 0;
  world.updates->setBlocker([&]() -> std::optional<std::string> {
    ++asked;
    return "An agent is waiting for your answer. Answer it first; installing restarts Parlorix "
           "and would decline it.";
  });
  // feed is still empty, so this check finds no version: the blocker is not asked and the
  // checker's own alert shows.
  world.updates->checkNow();
  world.checker.settle();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(world.checker.alerts, 1);  // up to date, or the failure

  world.checker.feed = "1.2.0";
  // The version found is also the dismissed one, and the manual check still reports it. With a
  // reason from the blocker, a warning takes the alert's place, which is why alerts stays at 1.
  world.checker.dismissed = "1.2.0";
  world.updates->checkNow();
  world.checker.settle();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(world.alerts.warnings.size(), 1u);
  EXPECT_EQ(world.alerts.warnings[0].first, "Parlorix 1.2.0 is available");
  EXPECT_EQ(world.checker.alerts, 1);  // no offer to install
  EXPECT_EQ(world.changes, 2);

  // A blocker that returns nothing lets the alert through, so the count goes from 1 to 2 for the
  // same version.
  world.updates->setBlocker([] { return std::optional<std::string>(); });
  world.updates->checkNow();
  world.checker.settle();
  EXPECT_EQ(world.checker.alerts, 2);
}

}  // namespace
}  // namespace parlorix::testing
