// The shared toolkit's words and looks: palette, appearance and presence
// choices, time words, problem text, control looks, initials and cuts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <filesystem>
#include <system_error>

#include "Fakes.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixRecords/WireError.hpp"
#include "ParlorixUI/model/Looks.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/Theme.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {
namespace {

using testing::MemoryDefaults;

// Pins the words, colours and sizes that the toolkit gives for set inputs, without building a
// widget. Several tests walk a table whose rows sit on both sides of an edge and name the failing
// input. Stored choices live in a MemoryDefaults made afresh for each row, so one row cannot
// affect the next. Calendar tests pass in the current time, locale and zone, so the machine's own
// settings do not matter.
TEST(Theme, EveryRoleResolvesToItsOwnLightAndDarkValue) {
  // Adding or removing a role changes this count, and one placed at either end also changes the
  // names checked below.
  ASSERT_EQ(Theme::roles().size(), 33u);
  EXPECT_EQ(Theme::name(Theme::roles().front()), "window");
  EXPECT_EQ(Theme::name(Theme::roles().back()), "sender");
  EXPECT_EQ(Theme::resolve(ColorRole::accent, false), (Rgb{0x4B, 0x3F, 0xB8}));
  EXPECT_EQ(Theme::resolve(ColorRole::accent, true), (Rgb{0x8E, 0x84, 0xF5}));
  EXPECT_EQ(Theme::resolve(ColorRole::window, true), (Rgb{0x1E, 0x1D, 0x26}));
  // Pairs that happen to be equal stay separate roles.
  EXPECT_EQ(Theme::color(ColorRole::line).dark, Theme::color(ColorRole::selection).dark);
  EXPECT_EQ(Theme::color(ColorRole::card).light, Theme::color(ColorRole::bubbleTheirs).light);
  // A role's position in the list must equal its enum value, since the value is used as an index.
  // A role listed out of order fails here under its name.
  for (ColorRole role : Theme::roles())
    EXPECT_EQ(Theme::roles()[static_cast<std::size_t>(role)], role) << Theme::name(role);
  // The first number is the light value and the second the dark one, each split into red, green
  // and blue bytes: 0xABCDEF gives AB, CD, EF.
  EXPECT_EQ(Theme::dynamic(0x123456, 0xABCDEF).resolve(true), (Rgb{0xAB, 0xCD, 0xEF}));
}

TEST(Appearance, StoredTextsAreReadExactly) {
  struct Case {
    std::optional<std::string> stored;
    AppearanceChoice expected;
  };
  // Matching is by exact case: "dark" is a choice, while "Dark" falls back to system, as does a
  // value that was never stored.
  const Case cases[] = {
      {std::nullopt, AppearanceChoice::system}, {"light", AppearanceChoice::light},
      {"dark", AppearanceChoice::dark},         {"system", AppearanceChoice::system},
      {"Dark", AppearanceChoice::system},       {"", AppearanceChoice::system}};
  for (const auto& c : cases) {
    MemoryDefaults defaults;
    // A row without a text leaves the key absent, which is how a first start looks.
    if (c.stored) defaults.setString(Appearance::defaultsKey, *c.stored);
    EXPECT_EQ(Appearance::current(defaults), c.expected) << c.stored.value_or("(none)");
  }
  MemoryDefaults defaults;
  Appearance::store(defaults, AppearanceChoice::dark);
  // The key is spelled out here instead of taken from defaultsKey, so renaming it, which would
  // lose choices already stored, fails the test.
  EXPECT_EQ(defaults.strings["ParlorixAppearance"], "dark");
  EXPECT_EQ(Appearance::title(AppearanceChoice::light), "Light");
  EXPECT_EQ(Appearance::title(AppearanceChoice::dark), "Dark");
}

TEST(Appearance, SystemFollowsTheDesktopPaletteOthersDoNot) {
  // The number tells how light the desktop palette is: 0.12 draws dark and 0.94 light. The fixed
  // choices below are paired with the opposite desktop, so following it by mistake would show.
  EXPECT_TRUE(Appearance::drawsDark(AppearanceChoice::system, 0.12));
  EXPECT_FALSE(Appearance::drawsDark(AppearanceChoice::system, 0.94));
  EXPECT_TRUE(Appearance::drawsDark(AppearanceChoice::dark, 0.94));
  EXPECT_FALSE(Appearance::drawsDark(AppearanceChoice::light, 0.12));
}

TEST(Presence, DefaultsToBothAndReadsOnlyExactRawValues) {
  struct Case {
    std::optional<std::string> stored;
    Presence expected;
  };
  // The raw values are case-sensitive: "menubar" is not "menuBar" and reads as both.
  const Case cases[] = {{std::nullopt, Presence::both}, {"menuBar", Presence::menuBar},
                        {"dock", Presence::dock},       {"both", Presence::both},
                        {"Dock", Presence::both},       {"menubar", Presence::both}};
  for (const auto& c : cases) {
    MemoryDefaults defaults;
    if (c.stored) defaults.setString(Presences::defaultsKey, *c.stored);
    EXPECT_EQ(Presences::current(defaults), c.expected) << c.stored.value_or("(none)");
  }
}

TEST(Presence, SettingStoresAppliesThePolicyThenCallsChangedOnce) {
  MemoryDefaults defaults;
  std::vector<std::string> order;
  // The callback reads the stored value at the moment it runs, so its entry proves that the choice
  // was stored before the policy was applied.
  PresenceSetting setting(defaults, [&](ActivationPolicy policy) {
    order.push_back(std::string("policy ") +
                    (policy == ActivationPolicy::accessory ? "accessory" : "regular") + " stored " +
                    defaults.strings["ParlorixPresence"]);
  });
  setting.changed = [&] { order.push_back("changed"); };
  setting.set(Presence::menuBar);
  setting.set(Presence::dock);
  // Two entries for each set, in this order: a listener called by changed finds both the store and
  // the policy up to date.
  EXPECT_EQ(order, (std::vector<std::string>{"policy accessory stored menuBar", "changed",
                                             "policy regular stored dock", "changed"}));
  // With the flag true even menuBar gets the regular policy; both gets it with the flag false too.
  EXPECT_EQ(Presences::policy(Presence::menuBar, true), ActivationPolicy::regular);
  EXPECT_EQ(Presences::policy(Presence::menuBar, false), ActivationPolicy::accessory);
  EXPECT_EQ(Presences::policy(Presence::both, false), ActivationPolicy::regular);
}

TEST(TimeWords, ClockAndAgoAtTheirEdges) {
  struct Case {
    std::int64_t seconds;
    const char* clock;
    const char* ago;
  };
  // Minutes never roll over into hours on the clock: 86399 s is 1439 full minutes and 59 s. The
  // other wording rounds down to whole units, so 172799 s is still 1 day and one second more makes
  // 2. Negative seconds read as zero.
  const Case cases[] = {
      {-100, "0:00", "just now"},
      {4, "0:04", "just now"},
      {5, "0:05", "5 s ago"},
      {59, "0:59", "59 s ago"},
      {60, "1:00", "1 min ago"},
      {3599, "59:59", "59 min ago"},
      {3600, "60:00", "1 h ago"},
      {86399, "1439:59", "23 h ago"},
      {86400, "1440:00", "1 day ago"},
      {172799, "2879:59", "1 day ago"},
      {172800, "2880:00", "2 days ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock(c.seconds), c.clock) << c.seconds;
    EXPECT_EQ(ago(c.seconds), c.ago) << c.seconds;
  }
}

TEST(TimeWords, ShortTimeByCalendarDay) {
  QLocale english(QLocale::English, QLocale::UnitedStates);
  QTimeZone zone("Europe/Madrid");
  auto local = [&](int y, int m, int d, int h, int min) {
    // The wall time in Madrid becomes milliseconds since the Unix epoch, which are then added to a
    // default Date.
    auto ms = QDateTime(QDate(y, m, d), QTime(h, min), zone).toMSecsSinceEpoch();
    return Date{} + std::chrono::milliseconds(ms);
  };
  Date now = local(2026, 3, 12, 0, 5);  // a Thursday, just after midnight
  EXPECT_EQ(shortTime(local(2026, 3, 12, 0, 1), now, english, zone), "12:01 AM");
  // Yesterday evening is zero whole days back: its weekday.
  EXPECT_EQ(shortTime(local(2026, 3, 11, 22, 30), now, english, zone), "Wed");
  // Friday at 9:00 is 5 days, 15 hours and 5 minutes back, still inside the week, so the weekday
  // is shown.
  EXPECT_EQ(shortTime(local(2026, 3, 6, 9, 0), now, english, zone), "Fri");
  // Exactly seven days back: day and month.
  EXPECT_EQ(shortTime(local(2026, 3, 5, 0, 5), now, english, zone), "Mar 5");
  // The same instant in German puts the day first, so the order comes from the locale and not from
  // a fixed pattern.
  EXPECT_EQ(shortTime(local(2026, 3, 5, 0, 5), now, QLocale(QLocale::German), zone), "5 März");
  // Later on another day counts as within the week.
  EXPECT_EQ(shortTime(local(2026, 3, 14, 9, 0), now, english, zone), "Sat");
}

TEST(ProblemText, OwnErrorsWireErrorsAndOthers) {
  EXPECT_EQ(problemText(ParlorixError(ErrorCode::denied, "No.", "")), "No.");
  // The advice follows the message after one space; the case above, without advice, must not end
  // in a stray space.
  EXPECT_EQ(problemText(ParlorixError(ErrorCode::denied, "No.", "Ask again.")), "No. Ask again.");
  // Only the message is shown; the wire code stays out of the text.
  EXPECT_EQ(problemText(WireError("unknown_account", "That phone is not linked.")),
            "That phone is not linked.");
  std::filesystem::filesystem_error files("cannot open", std::make_error_code(std::errc::io_error));
  EXPECT_EQ(problemText(files), files.what());
  EXPECT_EQ(problemText(std::make_exception_ptr(WireError("x", "Gone."))), "Gone.");
  // A thrown int carries no message to read, so a fixed sentence takes its place.
  EXPECT_EQ(problemText(std::make_exception_ptr(42)), "An unknown error occurred.");
}

TEST(Looks, ButtonStylesByFlagsAndState) {
  // The four flags are destructive, compact, enabled and pressed, in that order.
  auto primary = Looks::primary(false, false, true, false);
  EXPECT_EQ(primary.height, 30);
  EXPECT_EQ(primary.padding, 16);
  EXPECT_EQ(primary.fill, (Paint{ColorRole::accent, false}));
  EXPECT_EQ(primary.text, (Paint{ColorRole::onAccent, false}));
  auto compact = Looks::primary(false, true, true, false);
  EXPECT_EQ(compact.height, 26);
  EXPECT_EQ(compact.padding, 12);
  EXPECT_EQ(compact.fontSize, 12);
  auto destructive = Looks::primary(true, false, true, false);
  EXPECT_TRUE(destructive.text.white);
  EXPECT_EQ(destructive.fill, (Paint{ColorRole::stop, false}));

  struct Opacity {
    bool enabled, pressed;
    double primary, secondary;
  };
  // Disabled wins over pressed: both rows with enabled false give 0.45. When enabled, a press
  // fades the secondary button further than the primary, 0.75 against 0.85.
  const Opacity opacities[] = {{true, false, 1, 1},
                               {true, true, 0.85, 0.75},
                               {false, false, 0.45, 0.45},
                               {false, true, 0.45, 0.45}};
  for (const auto& o : opacities) {
    EXPECT_EQ(Looks::primary(false, false, o.enabled, o.pressed).opacity, o.primary);
    EXPECT_EQ(Looks::secondary(false, false, o.enabled, o.pressed).opacity, o.secondary);
  }
  auto danger = Looks::secondary(true, false, true, false);
  // Unlike a destructive primary button, a dangerous secondary one has no fill and shows its
  // warning through text and border.
  EXPECT_TRUE(danger.fill.clear());
  EXPECT_EQ(danger.weight, FontWeight::semibold);
  EXPECT_EQ(danger.text, (Paint{ColorRole::danger, false}));
  EXPECT_EQ(danger.border, (Paint{ColorRole::dangerBorder, false}));
  EXPECT_EQ(Looks::secondary(false, false, true, false).border, (Paint{ColorRole::border, false}));

  EXPECT_TRUE(Looks::rowLit(false, true));
  EXPECT_TRUE(Looks::rowLit(true, false));
  EXPECT_FALSE(Looks::rowLit(false, false));
}

TEST(Looks, StopAllReachBadgeRuleControlAndMonogram) {
  // The argument says whether agents are paused, and the label offers the opposite action.
  auto running = Looks::stopAll(false);
  EXPECT_EQ(running.text, "Stop all agents");
  EXPECT_EQ(running.symbol, "stop.fill");
  EXPECT_TRUE(running.foreground.white);
  EXPECT_EQ(running.fill, (Paint{ColorRole::stop, false}));
  auto paused = Looks::stopAll(true);
  EXPECT_EQ(paused.text, "Resume agents");
  EXPECT_EQ(paused.symbol, "play.fill");
  EXPECT_EQ(paused.fill, (Paint{ColorRole::chip, false}));

  // The second argument is false when the chat just follows the default. That adds "your default"
  // to the tip and draws the badge outlined.
  auto listed = Looks::reachBadge(Reach::listed, false);
  EXPECT_EQ(listed.toolTip,
            "Agents: Listed, your default. Agents see the name and activity, never the messages.");
  EXPECT_TRUE(listed.outlined);
  auto hidden = Looks::reachBadge(Reach::hidden, true);
  EXPECT_EQ(hidden.toolTip, "Agents: Hidden. Agents can't see this chat at all.");
  EXPECT_FALSE(hidden.outlined);
  EXPECT_EQ(hidden.accessibility, "Agents: Hidden");
  EXPECT_EQ(Looks::reachBadge(Reach::readable, true).fill, ColorRole::waitFill);

  EXPECT_EQ(Looks::ruleSegment(ActionRule::ask, ActionRule::ask),
            (Looks::SegmentLook{"Ask", true, ColorRole::accent}));
  EXPECT_EQ(Looks::ruleSegment(ActionRule::allow, ActionRule::ask),
            (Looks::SegmentLook{"Allow", false, ColorRole::text3}));
  // A chosen Block is drawn in the danger colour, where a chosen Ask above takes the accent.
  EXPECT_EQ(Looks::ruleSegment(ActionRule::block, ActionRule::block).text, ColorRole::danger);

  // The product is left unrounded, 28 * 0.36 = 10.08, so that it equals the computed double. In
  // the round form the radius is half the size, 14.
  EXPECT_EQ(Looks::monogram(28, false), (Looks::MonogramLook{7, 28 * 0.36}));
  EXPECT_EQ(Looks::monogram(28, true).radius, 14);
}

TEST(Text, InitialsOfNames) {
  struct Case {
    const char* name;
    const char* initials;
  };
  // Words break at marks as well as spaces, so "o'neil-smith jr" gives O and N, not O and S.
  // Leading marks are skipped and the third word is ignored: "+34 600 000 000" gives 3 and 6. A
  // name with no letter or digit gets the middle dot.
  const Case cases[] = {{"Ana María López", "AM"},
                        {"ana", "A"},
                        {"+34 600 000 000", "36"},
                        {"o'neil-smith jr", "ON"},
                        {"élodie", "É"},
                        {"e\u0301lodie", "E\u0301"},  // a combining accent stays with its letter
                        {"straße", "S"},
                        {"ßig", "SS"},  // full upper-casing may give two letters
                        {"", "·"},
                        {"   ", "·"},
                        {"-- !! ..", "·"},
                        {"李 小龙", "李小"}};
  for (const auto& c : cases)
    EXPECT_EQ(initials(c.name), c.initials) << c.name;
}

TEST(Text, CutsByCharacterAndEscapesMenuTitles) {
  std::string fifty(50, 'a');
  EXPECT_EQ(truncated(fifty, 50), fifty);
  std::string fiftyOne(51, 'b');
  // The ellipsis counts towards the limit: 49 letters and the mark make 50 characters.
  EXPECT_EQ(truncated(fiftyOne, 50), std::string(49, 'b') + "…");
  // A flag and a family emoji are one character each and are never split.
  std::string flags = "🇪🇸🇪🇸👨‍👩‍👧";
  EXPECT_EQ(characterCount(flags), 3u);
  EXPECT_EQ(truncated(flags, 2), "🇪🇸…");
  // Qt menus take a single & as the mark of a shortcut letter, so it is doubled to show as itself.
  EXPECT_EQ(menuTitle("Show “Tom & Jerry”"), "Show “Tom && Jerry”");
}

}  // namespace
}  // namespace parlorix
