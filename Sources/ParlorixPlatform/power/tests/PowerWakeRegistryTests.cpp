/*
 * Exercises the wake registry against ordinary files in a temporary folder, with a clock the tests
 * move by hand. Each test changes wakes through the public methods and then compares the list, the
 * registry text and the alarm text. Some tests write the registry file directly to stand for
 * contents the class would not produce itself. The alarm file has to exist before a change can
 * succeed, so the fixture creates it and one test removes it to force a failure.
 */
#include "ParlorixPlatform/power/PowerWakeRegistry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace parlorix::platform {
namespace {

namespace fs = std::filesystem;
constexpr double referenceOffset = 978'307'200;

// Gives each test a new folder, so registry, lock and alarm files do not carry over from one test
// to the next.
class PowerWakeRegistryTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // holds the real folder name afterwards.
    char pattern[] = "/tmp/power-wakes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    alarm = folder / "wakealarm";
    // The registry opens the alarm without creating it, so an empty file must be there first.
    std::ofstream(alarm) << "";
  }
  void TearDown() override { fs::remove_all(folder); }

  // The clock lambda reads the fixture's member at each call, so advancing clock also moves time
  // for registries already made. Every registry made here shares the same files.
  PowerWakeRegistry registry() {
    return PowerWakeRegistry(folder / "wakes.json", alarm, [this] { return clock; });
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The alarm's text for a time counted from 2001.
  static std::string alarmFor(double time) {
    // The cast drops a fraction, which for these positive times equals the rounding down done when
    // the alarm is set.
    return std::to_string(static_cast<long long>(time + referenceOffset)) + "\n";
  }

  fs::path folder;
  fs::path alarm;
  // 2026-01-01 00:00:00 UTC, counted from 2001: 788'918'400.
  double now = 788'918'400;
  // The same moment as now, but counted from 1970 as system_clock does: 1767225600 seconds. now
  // itself stays fixed when a test advances clock.
  std::chrono::system_clock::time_point clock{std::chrono::seconds(788'918'400 + 978'307'200)};
};

TEST_F(PowerWakeRegistryTests, ProgramsTheEarliestWakeOfAnyOwner) {
  PowerWakeRegistry wakes = registry();
  EXPECT_TRUE(wakes.list().empty());
  ASSERT_TRUE(wakes.schedule(now + 600.25, "com.parlorix.wake", 1000));
  // The alarm holds whole seconds, so a wake at 600.25 sets it to 600 while the registry keeps the
  // fraction.
  EXPECT_EQ(read(alarm), alarmFor(now + 600));
  ASSERT_TRUE(wakes.schedule(now + 300, "org.other", 1000));
  EXPECT_EQ(read(alarm), alarmFor(now + 300));
  ASSERT_TRUE(wakes.schedule(now + 900, "com.parlorix.wake", 1000));

  // The list keeps the order of scheduling, 600.25, 300, 900, although the alarm follows the
  // smallest time.
  EXPECT_EQ(wakes.list(),
            (std::vector<ScheduledWake>{{now + 600.25, "com.parlorix.wake", "wake", 1000},
                                        {now + 300, "org.other", "wake", 1000},
                                        {now + 900, "com.parlorix.wake", "wake", 1000}}));
  // The registry is for root alone.
  struct stat info {};
  ASSERT_EQ(::stat((folder / "wakes.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Cancelling names owner and exact time; another owner's wake is untouched.
  EXPECT_FALSE(wakes.cancel(now + 300, "com.parlorix.wake", 1000));
  // The whole second shown by the alarm does not name the wake; only 600.25 matches.
  EXPECT_FALSE(wakes.cancel(now + 600, "com.parlorix.wake", 1000));
  EXPECT_TRUE(wakes.cancel(now + 600.25, "com.parlorix.wake", 1000));
  EXPECT_EQ(read(alarm), alarmFor(now + 300));
  EXPECT_TRUE(wakes.cancel(now + 300, "org.other", 1000));
  EXPECT_EQ(read(alarm), alarmFor(now + 900));
  EXPECT_TRUE(wakes.cancel(now + 900, "com.parlorix.wake", 1000));
  // With no wakes left the alarm is only cleared, so the file holds just the zero.
  EXPECT_EQ(read(alarm), "0\n");
  EXPECT_TRUE(wakes.list().empty());
}

TEST_F(PowerWakeRegistryTests, PassedWakesAreNoLongerScheduled) {
  PowerWakeRegistry wakes = registry();
  ASSERT_TRUE(wakes.schedule(now + 10, "com.parlorix.wake", 1000));
  ASSERT_TRUE(wakes.schedule(now + 100, "com.parlorix.wake", 1000));
  EXPECT_FALSE(wakes.schedule(now, "com.parlorix.wake", 1000));
  // The clock now equals the time of the first wake exactly, which already counts as passed; only
  // the wake at 100 remains.
  clock += std::chrono::seconds(10);
  EXPECT_EQ(wakes.list(),
            (std::vector<ScheduledWake>{{now + 100, "com.parlorix.wake", "wake", 1000}}));
}

TEST_F(PowerWakeRegistryTests, NothingChangesWhenTheAlarmOrRegistryFails) {
  PowerWakeRegistry wakes = registry();
  ASSERT_TRUE(wakes.schedule(now + 100, "com.parlorix.wake", 1000));
  // Compared as text, so that the rollback is shown to restore the file's contents and not merely
  // an equal list.
  const std::string before = read(folder / "wakes.json");

  // No alarm device: the change is taken back, so a repeat retries it.
  fs::remove(alarm);
  EXPECT_FALSE(wakes.schedule(now + 50, "com.parlorix.wake", 1000));
  EXPECT_EQ(read(folder / "wakes.json"), before);

  // A registry that does not read is neither listed nor overwritten.
  std::ofstream(alarm) << "";
  // A time that is a string fails the number check and makes the whole registry unreadable.
  std::ofstream(folder / "wakes.json") << "[{\"time\":\"soon\"}]";
  EXPECT_TRUE(wakes.list().empty());
  EXPECT_FALSE(wakes.schedule(now + 50, "com.parlorix.wake", 1000));
  EXPECT_EQ(read(folder / "wakes.json"), "[{\"time\":\"soon\"}]");
}

TEST_F(PowerWakeRegistryTests, EachUserHasWakesOfItsOwn) {
  const std::string owner = "com.parlorix.wake";
  PowerWakeRegistry wakes = registry();
  ASSERT_TRUE(wakes.schedule(now + 100, owner, 1000));
  // The same time and owner under another user is a separate entry, so each cancel must match the
  // user as well.
  ASSERT_TRUE(wakes.schedule(now + 100, owner, 1001));
  EXPECT_FALSE(wakes.cancel(now + 100, owner, 1002));
  EXPECT_TRUE(wakes.cancel(now + 100, owner, 1001));
  // Read back from the file by a registry of its own.
  EXPECT_EQ(registry().list(), (std::vector<ScheduledWake>{{now + 100, owner, "wake", 1000}}));

  // Wakes written before they were kept per user name no user: no user sees
  // them, and the next change drops them.
  auto at = [&](double offset) { return std::to_string(now + offset); };
  // Written by hand because schedule always records a user. The first entry has no uid and the
  // second belongs to user 1000.
  std::ofstream(folder / "wakes.json") << "[{\"time\":" + at(50) + ",\"owner\":\"" + owner +
                                              "\",\"type\":\"wake\"}," + "{\"time\":" + at(200) +
                                              ",\"owner\":\"" + owner +
                                              "\",\"type\":\"wake\",\"uid\":1000}]";
  EXPECT_EQ(wakes.list(), (std::vector<ScheduledWake>{{now + 200, owner, "wake", 1000}}));
  ASSERT_TRUE(wakes.schedule(now + 300, owner, 1001));
  EXPECT_EQ(wakes.list(), (std::vector<ScheduledWake>{{now + 200, owner, "wake", 1000},
                                                      {now + 300, owner, "wake", 1001}}));
  // The alarm is at 200, not at the dropped entry's earlier 50, so a wake without a user does not
  // set it either.
  EXPECT_EQ(read(alarm), alarmFor(now + 200));

  // A user id that is none makes the registry one that does not read.
  for (const char* uid : {"-1", "1.5", "4294967296", "\"1000\""}) {
    // The uid goes into the text as it stands, so the last case is a JSON string and fails for its
    // type, while the others are numbers that are negative, fractional or one past 32 bits.
    const std::string text =
        "[{\"time\":" + at(10) + ",\"owner\":\"x\",\"type\":\"wake\",\"uid\":" + uid + "}]";
    std::ofstream(folder / "wakes.json") << text;
    EXPECT_TRUE(wakes.list().empty()) << uid;
    EXPECT_FALSE(wakes.schedule(now + 50, owner, 1000)) << uid;
    // The refused schedule must leave the text untouched, even though the wake it asked for was
    // valid.
    EXPECT_EQ(read(folder / "wakes.json"), text);
  }
}

}  // namespace
}  // namespace parlorix::platform
