#include "ParlorixWakeHelper/WakeService.hpp"

#include <gtest/gtest.h>

#include "ParlorixWakeHelper/tests/FakePowerEvents.hpp"

namespace parlorix {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
  std::shared_ptr<FakePowerEvents> events = std::make_shared<FakePowerEvents>();
  bool peerMeetsRequirement = true;

  WakeService make(std::optional<std::string> requirement) {
    return WakeService(
        std::move(requirement), [this](std::uint32_t) { return events; }, [this] { return clock; },
        [this](const PeerCredentials&, const std::string&) { return peerMeetsRequirement; });
  }
  // The first 5-second tick at which the helper exits, counted from start.
  std::chrono::seconds exitTick(WakeService& service, std::chrono::seconds from) {
    const auto start = clock - from;
    for (auto tick = WakeService::idleTick;; tick += WakeService::idleTick) {
      clock = start + tick;
      if (tick < from) continue;
      if (service.idle()) return tick;
      if (tick > 600s) return 0s;
    }
  }
};

TEST(WakeServiceTests, ExitsAtTheFirstTickTwentySecondsAfterTheLastActivity) {
  Fixture f;
  WakeService untouched = f.make("requirement");
  EXPECT_EQ(f.exitTick(untouched, 0s), 20s);

  // Accepted and closed at 7 s: alive until the tick at 30 s.
  Fixture g;
  WakeService service = g.make("requirement");
  g.clock += 7s;
  ASSERT_TRUE(service.admit({1000, 42}));
  service.connectionEnded();
  EXPECT_EQ(g.exitTick(service, 7s), 30s);

  // A request counts as activity like a connection does.
  Fixture h;
  WakeService asked = h.make("requirement");
  ASSERT_TRUE(asked.admit({1000, 42}));
  asked.connectionEnded();
  h.clock += 12s;
  asked.currentWakes({1000, 42});
  EXPECT_EQ(h.exitTick(asked, 12s), 35s);
}

TEST(WakeServiceTests, AnOpenConnectionKeepsTheHelperAlive) {
  Fixture f;
  WakeService service = f.make("requirement");
  ASSERT_TRUE(service.admit({1000, 42}));
  f.clock += 3600s;
  EXPECT_FALSE(service.idle());
  service.connectionEnded();
  EXPECT_FALSE(service.idle());
  f.clock += 20s;
  EXPECT_TRUE(service.idle());
}

TEST(WakeServiceTests, AdmitsOnlyPeersMeetingTheRequirement) {
  Fixture f;
  // An unsigned helper admits nobody and counts nothing.
  WakeService unsigned_ = f.make(std::nullopt);
  f.clock += 19s;
  EXPECT_FALSE(unsigned_.admit({1000, 42}));
  f.clock += 1s;
  EXPECT_TRUE(unsigned_.idle());

  f.peerMeetsRequirement = false;
  WakeService service = f.make("requirement");
  f.clock += 19s;
  EXPECT_FALSE(service.admit({1000, 42}));
  // The refused connection was counted down, but it was activity.
  f.clock += 19s;
  EXPECT_FALSE(service.idle());
  f.clock += 1s;
  EXPECT_TRUE(service.idle());
}

}  // namespace
}  // namespace parlorix
