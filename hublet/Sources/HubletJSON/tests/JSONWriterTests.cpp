/*
 * Pins the exact text that JSON::stringified and JSON::quote produce by comparing it with literal
 * strings. Values are either parsed from text or built in code, so member order is checked on both
 * routes. Member order, indentation, number text and escapes each have their own test, and the
 * last test sends written text back through JSON::parse. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

TEST(JSONWriter, WritesMembersInJavaScriptOrder) {
  const JSON value = JSON::parse(R"({"b":true,"a":null,"10":[1,2]})");
  EXPECT_EQ(value.stringified(), R"({"10":[1,2],"b":true,"a":null})");
  // A negative indent gives the same compact text as zero.
  EXPECT_EQ(value.stringified(-3), value.stringified(0));

  JSONObject built;
  built.set("b", true);
  built.set("a", nullptr);
  // "10" is set last but is expected first, because a key that is an array index goes ahead of the
  // others. "b" and "a" keep the order they were set in and are not sorted.
  built.set("10", JSON::array({1, 2}));
  EXPECT_EQ(JSON(built).stringified(), R"({"10":[1,2],"b":true,"a":null})");
}

TEST(JSONWriter, IndentsLikeStringify) {
  EXPECT_EQ(JSON::object({{"a", JSON::array({1, 2})}}).stringified(2),
            "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(JSON::array({JSONObject(), JSON::Array(), JSON::object({{"k", "v"}})}).stringified(1),
            "[\n {},\n [],\n {\n  \"k\": \"v\"\n }\n]");
  // Empty containers stay closed up at any indent, with no line break inside.
  EXPECT_EQ(JSON(JSONObject()).stringified(4), "{}");
  EXPECT_EQ(JSON(JSON::Array()).stringified(4), "[]");
  // All twelve spaces are expected, although JSON.stringify in JavaScript stops at ten.
  EXPECT_EQ(JSON::array({1}).stringified(12), "[\n            1\n]");
}

TEST(JSONWriter, WritesNumbersAsJavaScriptDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(JSON::parse("[1e21,1e-7,-0,5e-324,0.1,123456789012345680000]").stringified(),
            "[1e+21,1e-7,0,5e-324,0.1,123456789012345680000]");
  // 0.000001 is still written in decimals while 1.5e-7 takes an exponent. NaN and both infinities
  // become null, since JSON has no number for them.
  EXPECT_EQ(JSON::array({100, 0.000001, 1.5e-7, 9007199254740992.0, -1.5,
                         std::numeric_limits<double>::quiet_NaN(), inf, -inf})
                .stringified(),
            "[100,0.000001,1.5e-7,9007199254740992,-1.5,null,null,null]");
}

TEST(JSONWriter, EscapesOnlyWhatStringifyEscapes) {
  // The last case shows how broken UTF-8 is counted: the cut-off sequence E2 82 gives one U+FFFD,
  // while ED A0 80, an encoded surrogate, gives three, one for each byte. 0x7F is not escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line\nfeed\ttab\"quote\\back\x01/slash", R"("line\nfeed\ttab\"quote\\back\u0001/slash")"},
      {"\b\f\r\x1F\x7F", "\"\\b\\f\\r\\u001f\x7F\""},
      {std::string("nul\0!", 5), R"("nul\u0000!")"},
      {"\xE2\x80\xA8\xE2\x80\xA9 caf\xC3\xA9 \xF0\x9F\x98\x80",
       "\"\xE2\x80\xA8\xE2\x80\xA9 caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a long run of plain text that crosses several eight-byte words\n",
       "\"a long run of plain text that crosses several eight-byte words\\n\""},
      // Bytes that are not UTF-8 cannot be written as JSON text.
      {"bad\xFF!\xC3", "\"bad\xEF\xBF\xBD!\xEF\xBF\xBD\""},
      {"\xE2\x82"
       "A\xED\xA0\x80",
       "\"\xEF\xBF\xBD"
       "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(JSON(text).stringified(), expected);
    // The leading "x" must survive, which shows that quote appends to its target and does not
    // overwrite it.
    std::string quoted = "x";
    JSON::quote(text, quoted);
    EXPECT_EQ(quoted, "x" + expected);
  }
  EXPECT_EQ(JSON::object({{"k\"ey\n", 1}}).stringified(), R"({"k\"ey\n":1})");
}

TEST(JSONWriter, WhatItWritesReadsBackEqual) {
  // NaN and infinities have no place here: they are written as null and would read back as another
  // kind of value.
  const JSON value = JSON::object({
      {"text", "\xC3\xA9\x01\"\\"},
      {"numbers", JSON::array({0.1, -2.5e-300, 1.7976931348623157e308, 4294967296.0, 1e21})},
      {"nested", JSON::object({{"5", JSON::array({})}, {"", JSONObject()}})},
  });
  for (int indent : {0, 2})
    EXPECT_EQ(JSON::parse(value.stringified(indent)), value);
}

}  // namespace
}  // namespace hublet
