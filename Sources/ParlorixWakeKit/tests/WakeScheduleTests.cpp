/*
 * Drives WakeSchedule::replace and current against a list of power events held in memory. A test
 * asks for a set of wakes, then checks the set returned or the Refusal thrown, the schedule and
 * cancel calls made, or what the list holds afterwards. The last test feeds replace a plan from
 * WakePlan, so the two are tried together at the horizon.
 */
#include "ParlorixWakeKit/WakeSchedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ParlorixWakeKit/WakeHelper.hpp"
#include "ParlorixWakeKit/WakePlan.hpp"

namespace parlorix {
namespace {

const std::string own(WakeHelper::eventOwner);
constexpr double noon = 800'000'000;  // a whole second
constexpr double day = 86'400;

// A power-event list in memory that records every call and can refuse.
class FakeEvents : public PowerEvents {
 public:
  std::vector<PowerEvent> events;
  std::vector<std::string> calls;
  bool refuseSchedule = false;

  // Reading the list leaves no trace in calls, which therefore holds just the attempted changes,
  // in order.
  std::vector<PowerEvent> scheduled() override { return events; }
  bool scheduleWake(double at, const std::string& owner) override {
    calls.push_back("schedule " + std::to_string(at));
    if (refuseSchedule) return false;
    events.push_back({at, owner, "wake"});
    return true;
  }
  bool cancelWake(double at, const std::string& owner) override {
    calls.push_back("cancel " + std::to_string(at));
    // The event is looked up by time, owner and type together; a miss returns false, just as a
    // system failure would.
    auto found = std::find(events.begin(), events.end(), PowerEvent{at, owner, "wake"});
    if (found == events.end()) return false;
    events.erase(found);
    return true;
  }
};

TEST(WakeScheduleTests, RefusesBeforeTouchingTheList) {
  struct Case {
    const char* name;
    double now;
    std::vector<double> wanted;
    WakeSchedule::Refusal refusal;
    std::string text;
  };
  std::vector<double> nine;
  for (int i = 1; i <= 9; ++i)
    nine.push_back(noon + 100 * i);
  // The limits apply to whole seconds: with now at noon + 0.3, a wanted noon + 0.7 rounds down to
  // noon, which is already past. When one time is past and another too distant, the past one
  // decides the refusal.
  const std::vector<Case> cases = {
      {"nine distinct seconds", noon, nine, WakeSchedule::Refusal::tooMany(9),
       "9 wakes asked for; at most 8 are kept."},
      {"the whole second is not after now",
       noon + 0.3,
       {noon + 0.7},
       WakeSchedule::Refusal::notInTheFuture(),
       "A wake time is not in the future."},
      {"exactly now",
       noon,
       {noon},
       WakeSchedule::Refusal::notInTheFuture(),
       "A wake time is not in the future."},
      {"past before too far, whatever the order",
       noon,
       {noon + 400 * day, noon - 5},
       WakeSchedule::Refusal::notInTheFuture(),
       "A wake time is not in the future."},
      {"one more than a year ahead",
       noon,
       {noon + 200 * day, noon + 400 * day},
       WakeSchedule::Refusal::tooFarAhead(),
       "A wake time is more than a year ahead."},
      {"a horizon and one second",
       noon,
       {noon + WakeHelper::horizon + 1},
       WakeSchedule::Refusal::tooFarAhead(),
       "A wake time is more than a year ahead."},
  };
  for (const Case& c : cases) {
    FakeEvents events;
    // An own wake that no case asks for: a replacement that went ahead would cancel it and so
    // leave a call behind.
    events.events = {{noon + 50, own, "wake"}};
    try {
      WakeSchedule::replace(c.wanted, c.now, events);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const WakeSchedule::Refusal& refusal) {
      EXPECT_EQ(refusal, c.refusal) << c.name;
      EXPECT_EQ(refusal.description(), c.text) << c.name;
    }
    EXPECT_TRUE(events.calls.empty()) << c.name;
  }
}

TEST(WakeScheduleTests, AcceptsWholeSecondsWithinTheLimits) {
  FakeEvents events;
  // Nine dates, eight distinct seconds.
  std::vector<double> wanted = {noon + 1.2, noon + 1.9};
  for (int i = 2; i <= 8; ++i)
    wanted.push_back(noon + 100 * i);
  // 1.2 and 1.9 both round down to noon + 1, which is still after noon + 0.3. With the seven from
  // 200 to 800 that makes eight, exactly the limit.
  std::vector<double> accepted = WakeSchedule::replace(wanted, noon + 0.3, events);
  ASSERT_EQ(accepted.size(), 8u);
  EXPECT_EQ(accepted.front(), noon + 1);

  FakeEvents edge;
  EXPECT_EQ(WakeSchedule::replace({noon + WakeHelper::horizon}, noon, edge),
            std::vector<double>{noon + WakeHelper::horizon});
}

TEST(WakeScheduleTests, ReplacesOnlyItsOwnWakes) {
  FakeEvents events;
  // Both the owner and the type must match, so just the first two entries count. They stand out of
  // order here, and current must return them ascending.
  events.events = {{noon + 600, own, "wake"},
                   {noon, own, "wake"},
                   {noon, "org.other", "wake"},
                   {noon, own, "poweron"},
                   {noon, "", "wake"}};
  EXPECT_EQ(WakeSchedule::current(events), (std::vector<double>{noon, noon + 600}));

  // The own wake at noon + 300.6 stands for the wanted noon + 300.
  events.events.push_back({noon + 300.6, own, "wake"});
  auto accepted = WakeSchedule::replace({noon + 300, noon + 900}, noon - 100, events);
  EXPECT_EQ(accepted, (std::vector<double>{noon + 300, noon + 900}));
  // Cancellations come first, in ascending order. Nothing is done for noon + 300, which the wake
  // at 300.6 already covers once rounded down.
  EXPECT_EQ(events.calls, (std::vector<std::string>{"cancel " + std::to_string(noon),
                                                    "cancel " + std::to_string(noon + 600),
                                                    "schedule " + std::to_string(noon + 900)}));
  EXPECT_EQ(WakeSchedule::current(events), (std::vector<double>{noon + 300.6, noon + 900}));
  EXPECT_EQ(events.events.size(), 5u);  // the three foreign entries remain

  // Repeating the request changes nothing; an unwanted fractional wake is
  // cancelled at its exact time.
  events.calls.clear();
  WakeSchedule::replace({noon + 300, noon + 900}, noon - 100, events);
  EXPECT_TRUE(events.calls.empty());
  EXPECT_TRUE(WakeSchedule::replace({}, noon - 100, events).empty());
  EXPECT_EQ(events.calls, (std::vector<std::string>{"cancel " + std::to_string(noon + 300.6),
                                                    "cancel " + std::to_string(noon + 900)}));
}

TEST(WakeScheduleTests, SystemRefusalKeepsWhatSucceeded) {
  FakeEvents events;
  events.events = {{noon + 100, own, "wake"}};
  events.refuseSchedule = true;
  try {
    // One cancellation and two schedules are due. The first refused schedule must not stop the
    // second from being tried, hence three calls below.
    WakeSchedule::replace({noon + 200, noon + 300}, noon, events);
    ADD_FAILURE() << "accepted";
  } catch (const WakeSchedule::Refusal& refusal) {
    EXPECT_EQ(refusal, WakeSchedule::Refusal::systemRefused());
    EXPECT_STREQ(refusal.what(), "The system refused to schedule or cancel a wake.");
  }
  // Both schedules were tried; the cancellation stays.
  EXPECT_EQ(events.calls.size(), 3u);
  // The old wake is gone although nothing took its place: a replacement that fails midway is not
  // rolled back.
  EXPECT_TRUE(WakeSchedule::current(events).empty());
}

TEST(WakeScheduleTests, APlanBeyondTheHorizonIsRefusedWhole) {
  FakeEvents events;
  const double now = noon;
  // A wake comes 60 s before its due time, so the second lands at horizon + 1, one second too far.
  // The first, at 940 s, is acceptable by itself but must not be scheduled either.
  auto wakes = WakePlan::wakes({now + 1000, now + WakeHelper::horizon + 61}, now);
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_THROW(WakeSchedule::replace(wakes, now, events), WakeSchedule::Refusal);
  EXPECT_TRUE(events.calls.empty());
}

}  // namespace
}  // namespace parlorix
