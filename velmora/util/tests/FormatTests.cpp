#include "velmora/util/Format.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "velmora/util/log/Logger.hpp"

namespace velmora::util {
namespace {

struct Named {
  std::string String() const { return "named"; }
};

TEST(Format, VerbsPrintValuesAsText) {
  std::vector<std::uint8_t> bytes{0xAB, 0x01};
  EXPECT_EQ(format("%s=%d %v %v", "a", -3, true, Named{}), "a=-3 true named");
  EXPECT_EQ(format("%x %X %x", bytes, std::string("\x0f"), 255u), "ab01 0F ff");
  EXPECT_EQ(format("%q", std::string("a\"b\n")), "\"a\\\"b\\n\"");
  EXPECT_EQ(format("100%% %[2]s %[1]s", "x", "y"), "100% y x");
  EXPECT_EQ(format("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(format("%v %v", std::optional<int>{}, std::optional<int>{5}), "<nil> 5");
  EXPECT_EQ(format("%+v", std::make_exception_ptr(Error("boom"))), "boom");
}

TEST(Format, DurationsReadLikeGo) {
  using namespace std::chrono;
  EXPECT_EQ(durationString(seconds(3600)), "1h0m0s");
  EXPECT_EQ(durationString(milliseconds(1500)), "1.5s");
  EXPECT_EQ(durationString(seconds(61)), "1m1s");
  EXPECT_EQ(durationString(milliseconds(2)), "2ms");
  EXPECT_EQ(durationString(nanoseconds(0)), "0s");
  EXPECT_EQ(durationString(-seconds(90)), "-1m30s");
}

TEST(Logger, NoopDropsEverythingAndIsItsOwnSub) {
  const auto& noop = log::Noop();
  noop->Errorf("%s %d %v", "x", 1, Named{});
  noop->Debugf("no arguments %s");
  EXPECT_EQ(noop->Sub("Client"), noop);
  EXPECT_EQ(noop->Sub("Client")->Sub("Socket"), noop);
}

}  // namespace
}  // namespace velmora::util
