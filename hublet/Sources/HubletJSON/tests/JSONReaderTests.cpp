/*
 * Checks JSON::parse and JSON::objectSpan on valid and malformed text. Failures are judged by
 * message and byte offset together, so a change in when the reader notices a fault shows up even
 * if it still refuses the text. Successful reads are compared with values built through
 * JSONObject::set or written out by hand, including key order, repeated keys, escapes and the sign
 * of zero. Large inputs repeat these checks with many index keys in different orders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

// The input is a std::string and offset counts its bytes, so a character of several bytes advances
// it by more than one.
struct FailureCase {
  std::string input;
  std::string message;
  std::size_t offset;
};

TEST(JSONReader, RefusesWithTheReasonAndOffset) {
  // The offset depends on the fault. Text that ends too early gives its own length, as "[" gives
  // 1. A misspelt literal gives its first letter, so "[fals]" gives 1, while a bad hex digit gives
  // the digit itself. Malformed UTF-8 gives the byte after the closing quote: a quote, C3 and a
  // quote give 3. A number ends at a leading zero, so in "01" the digit 1 is left over at byte 1,
  // and the message then depends on whether an array is open.
  const std::vector<FailureCase> cases = {
      {"", "the document ends where a value should be", 0},
      {"   ", "the document ends where a value should be", 3},
      {"[", "the document ends where a value should be", 1},
      {"\xEF\xBB\xBF[]", "a byte-order mark before the document", 0},
      {"[] x", "something after the end of the document", 3},
      {"01", "something after the end of the document", 1},
      {"truex", "something after the end of the document", 4},
      {"[1,]", "not the start of a value", 3},
      {"+1", "not the start of a value", 0},
      {"tru", "expected true", 0},
      {"[fals]", "expected false", 1},
      {"nul", "expected null", 0},
      {"{", "expected a key", 1},
      {"{\"a\":1,}", "expected a key", 7},
      {"{a:1}", "expected a key", 1},
      {"{\"a\" 1}", "expected ':' after a key", 5},
      {"{\"a\"", "expected ':' after a key", 4},
      {"{\"a\":1", "the document ends inside an object", 6},
      {"{\"a\":1 \"b\"", "expected ',' or '}'", 7},
      {"[1", "the document ends inside an array", 2},
      {"[01]", "expected ',' or ']'", 2},
      {"[1 2]", "expected ',' or ']'", 3},
      {"\"abc", "the document ends inside a string", 4},
      {"\"a\tb\"", "a raw control character inside a string", 2},
      {"\"\\", "the document ends inside an escape", 2},
      {"\"\\x\"", "an escape JSON does not have", 2},
      {"\"\\u12\"", "a \\u escape cut short", 3},
      {"\"\\u12x4\"", "a \\u escape with a digit that is not hex", 5},
      {"\"\\uD83D\\u12\"", "a \\u escape cut short", 9},
      {"-", "a sign with no number", 1},
      {"-x", "a sign with no number", 1},
      {"1.", "a decimal point with no digits after it", 2},
      {"1.e5", "a decimal point with no digits after it", 2},
      {"1e+", "an exponent with no digits", 3},
      {"1E", "an exponent with no digits", 2},
      {".5", "not the start of a value", 0},
      // Malformed UTF-8 is judged at the closing quote.
      {"\"\xC3\"", "a string that is not valid UTF-8", 3},
      {"[\"ok\xC0\xAF\"]", "a string that is not valid UTF-8", 7},      // overlong "/"
      {"\"\xE0\x80\xAF\"", "a string that is not valid UTF-8", 5},      // overlong
      {"\"\xED\xA0\x80\"", "a string that is not valid UTF-8", 5},      // surrogate D800
      {"\"\xF4\x90\x80\x80\"", "a string that is not valid UTF-8", 6},  // above U+10FFFF
      {"\"\xF0\x9F\x98\"", "a string that is not valid UTF-8", 5},      // cut short
      {"\"\x80\"", "a string that is not valid UTF-8", 3},              // stray continuation
      {"\"\xFF\"", "a string that is not valid UTF-8", 3},
      {"{\"\xC3\":1}", "a string that is not valid UTF-8", 4},          // in a key
      {"\"\xC3 \x01\"", "a raw control character inside a string", 3},  // earlier fault wins
  };
  for (const auto& c : cases) {
    try {
      JSON::parse(c.input);
      // Reached when nothing was thrown; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << "read without failure: " << c.input;
    } catch (const JSONParseError& error) {
      EXPECT_EQ(error.message(), c.message) << c.input;
      EXPECT_EQ(error.offset(), c.offset) << c.input;
      EXPECT_EQ(error.description(), c.message + " at byte " + std::to_string(c.offset));
    }
  }
}

TEST(JSONReader, NestsUpTo256Levels) {
  const std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_NO_THROW(JSON::parse(ok));
  // Arrays and objects share one depth count: 128 arrays, 1 object and 127 arrays make exactly
  // 256.
  EXPECT_EQ(JSON::parse(std::string(128, '[') + "{\"a\":" + std::string(127, '[') +
                        std::string(127, ']') + "}" + std::string(128, ']'))
                .kind(),
            JSON::Kind::array);
  try {
    JSON::parse(std::string(257, '[') + std::string(257, ']'));
    ADD_FAILURE() << "257 levels read";
  } catch (const JSONParseError& error) {
    // The offset is that of the bracket that goes too deep: 256 brackets fill bytes 0 to 255, so
    // the next stands at byte 256.
    EXPECT_EQ(error, JSONParseError(256, "nested too deeply"));
  }
  try {
    // An object as the 257th level is refused at the same byte, even though it is empty.
    JSON::parse(std::string(256, '[') + "{}" + std::string(256, ']'));
    ADD_FAILURE() << "257 levels read";
  } catch (const JSONParseError& error) {
    EXPECT_EQ(error, JSONParseError(256, "nested too deeply"));
  }
  // Siblings do not add up.
  std::string wide = "[";
  // Each of the 300 items reaches depth 3 and closes again; a count that did not go down at a
  // closing bracket would pass 256 here.
  for (int i = 0; i < 300; ++i)
    wide += std::string(i ? "," : "") + "[[]]";
  EXPECT_NO_THROW(JSON::parse(wide + "]"));
}

TEST(JSONReader, ReadsValuesAndKeepsObjectOrder) {
  const JSON value =
      JSON::parse(" \t\r\n{\"b\":true,\"a\":null,\"10\":[1,2.5,-3e2,\"x\"],\"b\":{}} \n");
  const JSONObject* object = value.objectValue();
  ASSERT_NE(object, nullptr);
  // "10" moves to the front as an array index. The repeated "b" keeps its first place before "a"
  // but takes its last value, the empty object.
  EXPECT_EQ(object->keys(), (std::vector<std::string>{"10", "b", "a"}));
  EXPECT_EQ(*object->get("b"), JSON(JSONObject()));
  EXPECT_TRUE(object->get("a")->isNull());
  EXPECT_EQ(*object->get("10"), JSON::array({1, 2.5, -300, "x"}));
  EXPECT_EQ(JSON::parse(" [1, 2] "), JSON::array({1, 2}));
  EXPECT_EQ(JSON::parse("false"), JSON(false));
  EXPECT_EQ(JSON::parse("\"\""), JSON(""));
  EXPECT_EQ(JSON::parse("{}"), JSON(JSONObject()));
  EXPECT_EQ(JSON::parse("[ ]"), JSON(JSON::Array()));

  const std::vector<std::uint8_t> bytes = {'[', '7', ']'};
  EXPECT_EQ(JSON::parse(std::span<const std::uint8_t>(bytes)), JSON::array({7}));
}

// Members of nested containers, repeated keys and objects of every size,
// checked against the same value built member by member.
TEST(JSONReader, ReadsNestedAndLargeObjectsLikeTheSetter) {
  // The sizes run from a single member to a hundred, with 31, 32 and 33 side by side, so that a
  // change in how members are stored as an object grows is likely to be crossed.
  for (int size : {1, 5, 9, 31, 32, 33, 100}) {
    JSONObject expected;
    std::string text = "{";
    for (int i = 0; i < size; ++i) {
      // Every seventh member, from i = 3 on, gets an index key that falls as i rises: with size 33
      // these are 30, 23, 16, 9 and 2. The reader therefore has to sort them as well as move them
      // to the front.
      const std::string key =
          i % 7 == 3 ? std::to_string(size - i) : std::string("k").append(std::to_string(i));
      const JSON inner = JSON::object({{"a", JSON::array({i, JSON::object({{"b", "x"}})})}});
      expected.set(key, inner);
      text.append(i ? ",\"" : "\"").append(key).append("\":").append(inner.stringified());
    }
    // Repeats of the first key and of a late one take their last values.
    expected.set("k0", "first again");
    // With size 1 both extra keys are "k0", so false wins. With size 32, member 31 was stored
    // under "1", so "k31" comes in as a new last member; the text below does the same.
    expected.set("k" + std::to_string(size - 1), false);
    text += R"(,"k0":"first again","k)" + std::to_string(size - 1) + R"(":false})";
    const JSON value = JSON::parse(text);
    EXPECT_EQ(value, JSON(expected)) << size;
    EXPECT_EQ(value.objectValue()->keys(), expected.keys()) << size;
  }
}

// Objects keyed like arrays ("0", "1", ...) come from outside, one line at a
// time; reading one must cost the same whatever the order of its keys.
TEST(JSONReader, ManyIndexKeysInAnyOrderLandAscendingAfterNone) {
  constexpr std::uint32_t count = 100000;
  std::vector<std::uint32_t> ascending(count);
  for (std::uint32_t i = 0; i < count; ++i)
    ascending[i] = i;
  std::vector<std::uint32_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::uint32_t> shuffled = ascending;
  // A fixed seed gives the same order on each run with the same standard library.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(16));

  for (const auto* order : {&ascending, &descending, &shuffled}) {
    // Ordinary keys among the index keys, and repeats of both kinds.
    std::string text = "{";
    for (std::size_t i = 0; i < order->size(); ++i) {
      // "b" enters at 500 and "a" at 70000, so the ordinary keys must come out as b, a and not
      // sorted by name.
      if (i == 500) text.append("\"b\":1,");
      if (i == 70000) text.append("\"a\":2,");
      text.append("\"").append(std::to_string((*order)[i])).append("\":");
      text.append(std::to_string((*order)[i] * 2)).append(",");
    }
    // The loop leaves a comma after each member, so this tail can follow directly. It repeats "b"
    // and "77" with new values and adds 4294967295, which is one too large to be an index and so
    // counts as ordinary.
    text.append(R"("b":3,"77":"again","4294967295":4})");
    const JSON value = JSON::parse(text);
    const JSONObject& object = *value.objectValue();

    // The three extra members are "b", "a" and "4294967295"; the repeats replace values and add
    // none.
    ASSERT_EQ(object.count(), count + 3);
    const auto keys = object.keys();
    for (std::uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(keys[i], std::to_string(i));
    EXPECT_EQ(std::vector<std::string>(keys.begin() + count, keys.end()),
              (std::vector<std::string>{"b", "a", "4294967295"}));
    // The neighbour of the repeated key keeps its own value, 76 * 2 = 152.
    EXPECT_EQ(*object.get("76"), JSON(152));
    EXPECT_EQ(*object.get("77"), JSON("again"));
    EXPECT_EQ(*object.get("b"), JSON(3));
    EXPECT_EQ(object.get("100000"), nullptr);
    // Written back in the object's order.
    EXPECT_EQ(value.stringified().substr(0, 20), R"({"0":0,"1":2,"2":4,")");
  }
}

TEST(JSONReader, ObjectSpansGiveWhereEachMemberStands) {
  const std::string text = R"( {"a" : [1, {"b":2}], "\u0041":"x" ,"a":null} tail)";
  const JSONObjectSpan span = JSON::objectSpan(text);
  EXPECT_EQ(text.substr(span.begin, span.end - span.begin),
            R"({"a" : [1, {"b":2}], "\u0041":"x" ,"a":null})");
  ASSERT_EQ(span.members.size(), 3u);
  const std::pair<std::string, std::string> members[] = {
      {"a", "[1, {\"b\":2}]"}, {"A", "\"x\""}, {"a", "null"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const JSONMemberSpan& member = span.members[i];
    EXPECT_EQ(member.key, members[i].first);
    // keyBegin is the opening quote of the key, not its first character.
    EXPECT_EQ(text[member.keyBegin], '"');
    EXPECT_EQ(text.substr(member.valueBegin, member.valueEnd - member.valueBegin),
              members[i].second);
  }
  // The second argument is where reading starts: in "[1, {" the brace is 4 bytes after the
  // bracket.
  const JSONObjectSpan inner = JSON::objectSpan(text, span.members[0].valueBegin + 4);
  EXPECT_EQ(inner.members.at(0).key, "b");

  // Text that holds no object at all fails where its first value stands or should stand, and two
  // spaces give 2. Faults inside the object carry the same messages and offsets as in parse().
  const std::pair<std::string, JSONParseError> failures[] = {
      {"[1]", JSONParseError(0, "not an object")},
      {"  ", JSONParseError(2, "not an object")},
      {R"({"a":1,})", JSONParseError(7, "expected a key")},
      {R"({"a":tru})", JSONParseError(5, "expected true")},
  };
  for (const auto& [input, error] : failures) {
    try {
      JSON::objectSpan(input);
      ADD_FAILURE() << input;
    } catch (const JSONParseError& thrown) {
      EXPECT_EQ(thrown, error) << input << ": " << thrown.description();
    }
  }
}

TEST(JSONReader, DecodesEscapes) {
  // A high and a low surrogate combine: D83D and DE00 give U+1F600, four bytes in UTF-8. A half
  // without its partner becomes U+FFFD, and what follows it is still read by itself, so D83D D83D
  // DE00 gives one U+FFFD and then the pair. One expected string is split before the A because a
  // C++ hex escape would take that letter as a further digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D")", "\xEF\xBF\xBD"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\uD83D\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uDC00")", "\xEF\xBF\xBD"},
      {R"("\uD83D\n")", "\xEF\xBF\xBD\n"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F\"", "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F"},
  };
  for (const auto& [input, expected] : cases) {
    const JSON value = JSON::parse(input);
    ASSERT_NE(value.stringValue(), nullptr) << input;
    EXPECT_EQ(*value.stringValue(), expected) << input;
  }
  const JSON object = JSON::parse(R"({"\u0061":1,"a":2})");
  EXPECT_EQ(object.objectValue()->count(), 1u);
  EXPECT_EQ(*object["a"], JSON(2));
}

TEST(JSONReader, ConvertsNumbersToTheNearestDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below.
  // 3e-324 is more than half of the smallest double and rounds up to it. Values too large become
  // infinity and values too small become zero with their sign kept; neither is an error. Huge
  // exponents must not overflow while they are read: zero times any power stays 0.
  const std::vector<std::pair<std::string, double>> cases = {
      {"0", 0.0},
      {"-0", -0.0},
      {"123456789012345", 123456789012345.0},
      {"9007199254740993", 9007199254740992.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"0.1", 0.1},
      {"1E3", 1000.0},
      {"1e-7", 1e-7},
      {"-2.5e+2", -250.0},
      {"5e-324", 5e-324},
      {"3e-324", 5e-324},
      {"1e-310", 1e-310},
      {"-2.2250738585072011e-308", -2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", inf},
      {"-1e400", -inf},
      {"123456789e99999999999999999999", inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0000001e-99999", 0.0},
      {"0e99999", 0.0},
      {std::string(400, '9'), inf},
      {"0." + std::string(400, '0') + "1", 0.0},
  };
  for (const auto& [input, expected] : cases) {
    const JSON value = JSON::parse(input);
    ASSERT_TRUE(value.numberValue()) << input;
    EXPECT_EQ(*value.numberValue(), expected) << input;
    // 0.0 == -0.0 holds, so the comparison above cannot tell "-0" from "0"; the sign bit does.
    EXPECT_EQ(std::signbit(*value.numberValue()), std::signbit(expected)) << input;
  }
}

}  // namespace
}  // namespace hublet
