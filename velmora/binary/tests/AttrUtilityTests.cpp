#include "velmora/binary/AttrUtility.hpp"

#include <gtest/gtest.h>

namespace velmora::binary {
namespace {

TEST(AttrUtility, TypedReadsCollectTheirProblems) {
  Node node("iq", {{"id", "abc"},
                   {"n", "-42"},
                   {"u", "18446744073709551615"},
                   {"bad", "12x"},
                   {"flag", "True"},
                   {"no", "yes"},
                   {"t", "0"},
                   {"ts", "1700000000"},
                   {"ms", "1700000000123"},
                   {"from", types::PSAJID}});
  auto ag = node.AttrGetter();
  EXPECT_EQ(ag.String("id"), "abc");
  EXPECT_EQ(ag.Int("n"), -42);
  EXPECT_EQ(ag.Uint64("u"), UINT64_MAX);
  EXPECT_TRUE(ag.Bool("flag"));
  EXPECT_EQ(ag.JID("from"), types::PSAJID);
  EXPECT_EQ(ag.GetUnixTime("t", true), std::make_pair(Time{}, true));
  EXPECT_EQ(Unix(ag.UnixTime("ts")), 1700000000);
  EXPECT_EQ(UnixMilli(ag.UnixMilli("ms")), 1700000000123);
  EXPECT_EQ(ag.OptionalJIDOrEmpty("absent"), types::EmptyJID);
  EXPECT_EQ(ag.OptionalJID("absent"), std::nullopt);
  EXPECT_EQ(ag.OptionalString("absent"), "");
  EXPECT_EQ(ag.GetString("absent", false), std::make_pair(std::string(), false));
  EXPECT_TRUE(ag.OK());
  EXPECT_EQ(ag.Error(), nullptr);

  EXPECT_EQ(ag.GetInt64("bad", false), std::make_pair(std::int64_t{0}, false));
  EXPECT_FALSE(ag.OK());
  EXPECT_FALSE(ag.GetBool("no", true).second);
  EXPECT_EQ(ag.JID("absent"), types::EmptyJID);
  ag.String("absent");
  ag.String("from");
  ag.JID("id");
  ag.Uint64("n");

  auto error = ag.Error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(errorText(error),
            "[failed to parse int in attribute 'bad': parsing \"12x\": invalid "
            "syntax failed to parse bool in attribute 'no': parsing \"yes\": "
            "invalid syntax didn't find required JID attribute 'absent' didn't find required "
            "attribute 'absent' expected attribute 'from' to be string, but was types.JID expected "
            "attribute 'id' to be JID, but was string failed to parse uint in attribute 'n': "
            "parsing \"-42\": invalid syntax]");
  ASSERT_NE(asError<ErrorList>(error), nullptr);
  EXPECT_EQ(asError<ErrorList>(error)->errors().size(), 7u);
}

TEST(AttrUtility, RangeLimitsOfNumbers) {
  Node node("iq",
            {{"min", "-9223372036854775808"}, {"over", "9223372036854775808"}, {"plus", "+5"}});
  auto ag = node.AttrGetter();
  EXPECT_EQ(ag.Int("min"), INT64_MIN);
  EXPECT_EQ(ag.Int("plus"), 5);
  EXPECT_TRUE(ag.OK());
  EXPECT_EQ(ag.Int("over"), 0);
  EXPECT_TRUE(errorText(ag.Error()).find("value out of range") != std::string::npos);
}

}  // namespace
}  // namespace velmora::binary

namespace velmora::binary {
namespace {

TEST(AttrUtility, TimesOutsideTheClockSaturate) {
  Node node("iq", {{"t", "9223372036854775807"}, {"neg", "-9223372036854775807"}});
  auto ag = node.AttrGetter();
  EXPECT_EQ(ag.UnixTime("t"), Time::max());
  EXPECT_EQ(ag.UnixTime("neg"), Time::min());
  EXPECT_TRUE(ag.OK());
}

}  // namespace
}  // namespace velmora::binary
