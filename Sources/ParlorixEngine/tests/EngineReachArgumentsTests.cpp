/*
 * Covers how the tools read their account, date and cursor arguments, and how times are written
 * back. The tests are mostly tables: each case holds the raw argument and either the value
 * expected or a mark that it must be refused. The parse runs inside a try block, so one loop
 * checks both the accepted values and the exact error for the rest. Account arguments also depend
 * on engine state, namely the linked accounts, the stored references and whether numbers are
 * shown.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSONObject;

class EngineReachArguments : public ReadSide {};

Date utc(std::int64_t seconds) {
  return Date(std::chrono::seconds(seconds));
}

TEST_F(EngineReachArguments, AccountArguments) {
  link(Account("+15550001"));
  link(Account("+15550002"));
  // References outlive the link: a3 is still stored for an account that is not linked, which one
  // of the cases needs.
  h.store->setSetting("accountRefs", std::map<std::string, std::int64_t>{
                                         {"+15550001", 1}, {"+15550002", 2}, {"+15559999", 3}});
  PrivacyDefaults hidden;
  PrivacyDefaults shown;
  shown.showPhoneNumbers = true;
  struct Case {
    std::optional<std::string> argument;
    bool numbersShown;
    std::optional<Account> named;  // none: no account named
    bool unknown;
  };
  // An empty argument counts as absent. References are case-sensitive, so "A2" is unknown. A
  // number is accepted with its spaces, but only while numbers are shown; otherwise it gets the
  // same error as an account that does not exist.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, false},
      {"", false, std::nullopt, false},
      {"a2", false, Account("+15550002"), false},
      {"a3", true, std::nullopt, true},  // referenced, but not linked now
      {"A2", false, std::nullopt, true},
      {"+1 555 0001", true, Account("+15550001"), false},
      {"+1 555 0001", false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.value_or("<absent>"));
    JSONObject raw;
    if (c.argument) raw.set("account", *c.argument);
    Arguments arguments(raw);
    try {
      EXPECT_EQ(engine->readTools().account(arguments, c.numbersShown ? shown : hidden), c.named);
      // Reached when no error was thrown, so it fails for a case that should have been refused.
      EXPECT_FALSE(c.unknown);
    } catch (const ParlorixError& error) {
      EXPECT_TRUE(c.unknown);
      EXPECT_EQ(error.code(), ErrorCode::accountUnknown);
      EXPECT_EQ(error.message(), "No account " + *c.argument + ".");
    }
  }

  // Gives back either the account's text or the error code's text, so that both outcomes can be
  // compared in one way.
  auto single = [&] {
    try {
      return std::optional<std::string>(
          engine->readTools().singleAccount(Arguments(), hidden).text());
    } catch (const ParlorixError& error) {
      return std::optional<std::string>(std::string(rawValue(error.code())));
    }
  };
  // With two accounts linked the caller must choose, with one it is taken without asking, and with
  // none the error is a different one.
  EXPECT_EQ(single(), "E_ACCOUNT_REQUIRED");
  engine->linking().accounts().erase(Account("+15550002"));
  EXPECT_EQ(single(), "+15550001");
  engine->linking().accounts().clear();
  EXPECT_EQ(single(), "E_NOT_LINKED");

  // Stored chats make an account known without linking it.
  chat(group, "Family");
  link(Account("+15550000"));
  EXPECT_EQ(engine->readTools().knownAccounts(),
            (std::vector<Account>{Account("+15550000"), account}));
}

TEST_F(EngineReachArguments, Dates) {
  struct Case {
    std::string text;
    std::optional<Date> date;  // none: rejected
  };
  const std::int64_t midnight = 1797206400;  // 2026-12-14T00:00:00Z
  // An offset is taken off to reach UTC: 09:30 at +01:00 is 08:30, and 09:30 at -0230 is 12:00.
  // Fractions may follow a point or a comma. A space for the T, a time without seconds and zone, a
  // day the month lacks and hour 24 are refused rather than adjusted.
  const std::vector<Case> cases = {
      {"2026-12-14", utc(midnight)},
      {"2026-12-14T09:30:00Z", utc(midnight + 9 * 3600 + 1800)},
      {"2026-12-14T09:30:00+01:00", utc(midnight + 8 * 3600 + 1800)},
      {"2026-12-14T09:30:00-0230", utc(midnight + 12 * 3600)},
      {"2026-12-14T09:30:00.750Z",
       utc(midnight + 9 * 3600 + 1800) + std::chrono::milliseconds(750)},
      {"2026-12-14t09:30:00,750z",
       utc(midnight + 9 * 3600 + 1800) + std::chrono::milliseconds(750)},
      {"2026-12-14 09:30:00", std::nullopt},
      {"2026-12-14T09:30", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-12-14T24:00:00Z", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Arguments arguments(JSONObject{{"since", c.text}});
    try {
      EXPECT_EQ(ReachRules::date(arguments, "since"), c.date);
    } catch (const ParlorixError& error) {
      EXPECT_FALSE(c.date);
      EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
      EXPECT_EQ(error.message(), "since: expected ISO 8601, like 2026-12-14T09:30:00+01:00.");
    }
  }
  // A missing date is no error and simply gives no value.
  EXPECT_EQ(ReachRules::date(Arguments(), "since"), std::nullopt);
  EXPECT_EQ(ReachRules::isoTime(utc(midnight + 59)), "2026-12-14T00:00:59Z");
  // Fractions are rounded down, not to the nearest second. The same holds below zero: -0.5 falls
  // in the last second of 1969, where cutting towards zero would give 1970.
  EXPECT_EQ(ReachRules::isoTime(1773480413.9), "2026-03-14T09:26:53Z");
  // Every field padded, before 1970 too.
  const std::vector<std::pair<double, std::string>> times = {
      {0, "1970-01-01T00:00:00Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {-8520336000, "1700-01-01T00:00:00Z"},
      {7289654399, "2200-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : times)
    EXPECT_EQ(ReachRules::isoTime(seconds), text) << seconds;
}

TEST_F(EngineReachArguments, Cursors) {
  // A sign is allowed as long as the value is not negative. Spaces in front, trailing letters and
  // numbers too large for 64 bits are refused, so a damaged cursor never turns into some other
  // position.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"+5", 5},
      {"-0", 0},
      {"120", 120},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"5a", std::nullopt},
      {" 5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, position] : cases) {
    SCOPED_TRACE(text);
    try {
      EXPECT_EQ(ReachRules::offset(Arguments(JSONObject{{"cursor", text}})), position);
    } catch (const ParlorixError& error) {
      EXPECT_FALSE(position);
      EXPECT_EQ(error.message(), "cursor: not a cursor this tool gave.");
    }
  }
  // An absent cursor starts at 0, unlike an empty one, which is refused above.
  EXPECT_EQ(ReachRules::offset(Arguments()), 0);
}

}  // namespace
}  // namespace parlorix
