// The kit's plain rules: measurements and the double-click choice.
#include <gtest/gtest.h>

#include "Framewright/Framewright.hpp"

namespace framewright {
namespace {

TEST(Metrics, ReportedOnlyWhenTheyChange) {
  MetricsTracker tracker;
  // The first measurement equal to the starting value reports nothing.
  EXPECT_FALSE(tracker.measure({true, false, 0, std::nullopt, 16}));
  auto first = tracker.measure({true, false, 52, 64, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (TitlebarMetrics{52, 80, 80}));
  EXPECT_FALSE(tracker.measure({true, false, 52, 64, 0}));
  // A bar that starts further right pads its content less, never below 0.
  EXPECT_EQ(tracker.measure({true, false, 52, 64, 30})->contentPadding, 50);
  EXPECT_EQ(tracker.measure({true, false, 52, 64, 200})->contentPadding, 0);
}

TEST(Metrics, FullScreenHiddenButtonsAndUntitledWindows) {
  MetricsTracker tracker;
  tracker.measure({true, false, 52, 64, 0});
  // Full screen keeps the windowed height and starts the content at 16.
  EXPECT_EQ(*tracker.measure({true, true, 30, 64, 0}), (TitlebarMetrics{52, 16, 16}));
  EXPECT_EQ(*tracker.measure({true, false, 38, std::nullopt, 0}), (TitlebarMetrics{38, 16, 16}));
  MetricsTracker untitled;
  EXPECT_FALSE(untitled.measure({false, false, 52, std::nullopt, std::nullopt}));
  EXPECT_EQ(untitled.last().height, 0);
}

TEST(DoubleClick, FromThePersonsSetting) {
  struct Case {
    std::optional<std::string> setting;
    bool legacy;
    DoubleClickAction action;
  };
  const Case cases[] = {{std::nullopt, false, DoubleClickAction::zoom},
                        {std::nullopt, true, DoubleClickAction::minimize},
                        {"Minimize", false, DoubleClickAction::minimize},
                        {"None", true, DoubleClickAction::none},
                        {"Maximize", true, DoubleClickAction::zoom},
                        {"Fill", false, DoubleClickAction::zoom},
                        {"minimize", true, DoubleClickAction::minimize},  // unknown: legacy
                        {"Something", false, DoubleClickAction::zoom}};
  for (const auto& c : cases)
    EXPECT_EQ(doubleClickAction(c.setting, c.legacy), c.action) << c.setting.value_or("(none)");
  EXPECT_EQ(version, "0.1.5");
  EXPECT_EQ(rawValue(TitlebarSize::small), "small");
}

}  // namespace
}  // namespace framewright
