/*
 * Pins down how described records become JSON text and come back: field order, enumeration values,
 * dates, Base64, integer ranges, error paths and forgiving reads. Note and Leaf carry most cases,
 * with sample() as the shared starting value that tests copy and alter; failure() turns a refused
 * text into its error description. Everything gathers further field types so that text written by
 * encodeJSON can be compared with the text of the tree that toJSON builds.
 */
#include "ParlorixRecords/RecordCoding.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

enum class Tint { plain, darkRed };
BOOST_DESCRIBE_ENUM(Tint, plain, darkRed)

// No rawValue of its own: the enumerator names are the raw values.
enum class Shade { light, deep };
BOOST_DESCRIBE_ENUM(Shade, light, deep)

std::string_view rawValue(Tint t) {
  return t == Tint::plain ? "plain" : "dark_red";
}

// A key enumeration with raw values of its own, and a value enumeration
// without, as the kept rule maps have them.
enum class Action { send, sendFile, react };
BOOST_DESCRIBE_ENUM(Action, send, sendFile, react)
enum class ActionRule { allow, ask, block };
BOOST_DESCRIBE_ENUM(ActionRule, allow, ask, block)

std::string_view rawValue(Action a) {
  return a == Action::send ? "send" : a == Action::sendFile ? "send_file" : "react";
}

struct Leaf {
  std::int64_t count = 0;
  std::optional<std::string> label;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
BOOST_DESCRIBE_STRUCT(Leaf, (), (count, label))

struct Note {
  std::string text;
  std::optional<std::string> author;
  std::int64_t sentAt = 0;
  Date savedAt;
  Bytes blob;
  Tint tint = Tint::plain;
  Shade shade = Shade::light;
  // An enumeration key makes the map a flat list of keys and values, as in ["send_file","block"],
  // while the string keys of tally make an object.
  std::map<Action, ActionRule> rules;
  std::vector<Leaf> leaves;
  std::optional<Leaf> extra;
  std::map<std::string, std::int32_t> tally;
  friend bool operator==(const Note&, const Note&) = default;
};
BOOST_DESCRIBE_STRUCT(Note, (),
                      (text, author, sentAt, savedAt, blob, tint, shade, rules, leaves, extra,
                       tally))

Note sample() {
  Note note;
  note.text = "hi";
  note.sentAt = 1700000000;
  // 978307200 is the number of seconds from 1970 to the start of 2001, where the coded dates
  // begin, so this is written as 90.
  note.savedAt = Date(std::chrono::seconds(978307200 + 90));
  // Five bytes leave two for the last group, so the text AAEC+vs= ends in one padding character;
  // 250 and 251 also bring out the + of the alphabet.
  note.blob = {0, 1, 2, 250, 251};
  note.tint = Tint::darkRed;
  note.shade = Shade::deep;
  note.rules = {{Action::sendFile, ActionRule::block}};
  note.leaves = {Leaf{3, "x"}, Leaf{4, std::nullopt}};
  note.tally = {{"a", 1}};
  return note;
}

// The description of the DecodingError that decoding the text throws.
template <class T>
std::string failure(std::string_view text) {
  try {
    decodeJSON<T>(text);
  } catch (const DecodingError& error) {
    return error.description();
  }
  // Reached when the text was accepted; the marker matches no expected description, so the case
  // fails visibly.
  return "(decoded)";
}

TEST(RecordCoding, WritesCompactTextInFieldOrderWithoutAbsentOptionals) {
  EXPECT_EQ(encodeJSON(sample()),
            R"({"text":"hi","sentAt":1700000000,"savedAt":90,"blob":"AAEC+vs=","tint":"dark_red",)"
            R"("shade":"deep","rules":["send_file","block"],"leaves":[{"count":3,"label":"x"},)"
            R"({"count":4}],"tally":{"a":1}})");
}

TEST(RecordCoding, ReadsBackWhatItWrites) {
  Note note = sample();
  // Present but empty must stay apart from absent, and a Leaf left at its defaults must still come
  // back as present.
  note.author = "";
  note.extra = Leaf{};
  EXPECT_EQ(decodeJSON<Note>(encodeJSON(note)), note);
}

TEST(RecordCoding, OptionalFieldsReadNullAndAbsentAlikeAndUnknownKeysAreIgnored) {
  EXPECT_EQ(decodeJSON<Leaf>(R"({"count":1,"label":null,"other":[1,2]})"), (Leaf{1, std::nullopt}));
  EXPECT_EQ(decodeJSON<Leaf>(R"({"count":1})"), (Leaf{1, std::nullopt}));
}

TEST(RecordCoding, RefusesWhatDoesNotReadWithThePathOfTheFault) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::string base =
      R"("text":"t","sentAt":1,"savedAt":0,"blob":"","tint":"plain","shade":"light","rules":[],"leaves":[],"tally":{})";
  // Swaps the first occurrence of one piece of the valid object. The piece must occur in base word
  // for word: find would otherwise give npos and replace would throw std::out_of_range.
  auto with = [&](std::string replaced, std::string by) {
    std::string text = "{" + base + "}";
    text.replace(text.find(replaced), replaced.size(), by);
    return text;
  };
  // The first text lacks other keys too, but text is the first field and so the one named.
  // 9223372036854775808 is 2^63 and 2147483648 is 2^31, each one past its signed type. The Base64
  // texts fail for a missing pad, a pad inside a group, data after the padding and the URL
  // alphabet. rules[1] counts positions in the flat list, so it is the value belonging to the key
  // at rules[0].
  const Case cases[] = {
      {R"({"sentAt":1})", "text: required key is missing"},
      {with(R"("text":"t")", R"("text":null)"), "text: required key is null"},
      {with(R"("sentAt":1)", R"("sentAt":1.5)"),
       "sentAt: expected an integer, found a fractional number"},
      {with(R"("sentAt":1)", R"("sentAt":"1")"), "sentAt: expected an integer, found a string"},
      {with(R"("sentAt":1)", R"("sentAt":9223372036854775808)"), "sentAt: integer out of range"},
      {with(R"("blob":"")", R"("blob":"AAE")"), "blob: expected Base64 text"},
      {with(R"("blob":"")", R"("blob":"AA=E")"), "blob: expected Base64 text"},
      {with(R"("blob":"")", R"("blob":"AA==AAAA")"), "blob: expected Base64 text"},
      {with(R"("blob":"")", R"("blob":"AA-_")"), "blob: expected Base64 text"},
      {with(R"("tint":"plain")", R"("tint":"darkRed")"), R"(tint: unknown value "darkRed")"},
      {with(R"("rules":[])", R"("rules":["send"])"),
       "rules: expected keys and values in pairs, found an odd count"},
      {with(R"("rules":[])", R"("rules":["send","never"])"), R"(rules[1]: unknown value "never")"},
      {with(R"("leaves":[])", R"("leaves":[{"count":1},{"label":"x"}])"),
       "leaves[1].count: required key is missing"},
      {with(R"("tally":{})", R"("tally":{"a":2147483648})"), "tally.a: integer out of range"},
      {"[]", "expected an object, found an array"},
      {"{", "not valid JSON: "},
  };
  for (const auto& c : cases) {
    std::string description = failure<Note>(c.text);
    EXPECT_TRUE(description.starts_with(c.description)) << c.text << " gave " << description;
  }
}

TEST(RecordCoding, IntegersAreStrictButWholeDoublesRead) {
  EXPECT_EQ(fromJSON<std::int64_t>(hublet::JSON(3.0)), 3);
  EXPECT_EQ(fromJSON<std::int64_t>(hublet::JSON(-9223372036854775808.0)),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(fromJSON<std::uint8_t>(hublet::JSON(256)), DecodingError);
  EXPECT_THROW(fromJSON<std::uint32_t>(hublet::JSON(-1)), DecodingError);
  EXPECT_EQ(fromJSON<std::int32_t>(hublet::JSON(-2147483648.0)), -2147483648);
}

TEST(RecordCoding, ANumberBeyondAFloatFailsToRead) {
  EXPECT_EQ(fromJSON<float>(hublet::JSON(0.5)), 0.5f);
  EXPECT_EQ(fromJSON<double>(hublet::JSON(1e300)), 1e300);
  EXPECT_THROW(fromJSON<float>(hublet::JSON(1e300)), DecodingError);
  // The largest float is about 3.4e38, so -1e39 is an ordinary double that would turn into an
  // infinity when narrowed.
  EXPECT_THROW(fromJSON<float>(hublet::JSON(-1e39)), DecodingError);
}

TEST(RecordCoding, Base64RoundTripsEveryPaddingLength) {
  Bytes bytes;
  // Lengths 0 to 6 meet each remainder by three at least twice, so no padding, one and two pad
  // characters all occur; the empty list is checked before the first byte is added.
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(coding::base64Decode(coding::base64Encode(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(0xF0 + n));
  }
  EXPECT_EQ(coding::base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(RecordCoding, DatesCountFrom2001AndKeepFractions) {
  Date unixEpoch{};
  EXPECT_EQ(toJSON(unixEpoch), hublet::JSON(-978307200.0));
  Date later = Date(std::chrono::seconds(978307200)) + std::chrono::milliseconds(1500);
  EXPECT_EQ(toJSON(later), hublet::JSON(1.5));
  EXPECT_EQ(fromJSON<Date>(hublet::JSON(1.5)), later);
  EXPECT_THROW(fromJSON<Date>(hublet::JSON(1e300)), DecodingError);
}

TEST(RecordCoding, DatesBeyondTheClockFailInsteadOfWrapping) {
  // The clock holds about 292 years either side of 1970; a stored time past
  // that must not come back as a time centuries in the past.
  Date far = fromJSON<Date>(hublet::JSON(8.0e9));
  EXPECT_GT(far, Date(std::chrono::seconds(978307200)));
  EXPECT_EQ(toJSON(far), hublet::JSON(8.0e9));
  EXPECT_EQ(toJSON(fromJSON<Date>(hublet::JSON(-9.0e9))), hublet::JSON(-9.0e9));
  // 8.3e9 and 8.9e9 fit as counts from 2001 but pass the limit of about 9.22e9 seconds once
  // 978307200 is added, giving about 9.28e9 and 9.88e9. -9.3e9 would be about -8.32e9 from 1970,
  // but it already exceeds the limit as a count from 2001 and is refused as well.
  for (double seconds : {8.3e9, 8.9e9, -9.3e9, -1.1e10}) {
    EXPECT_THROW(fromJSON<Date>(hublet::JSON(seconds)), DecodingError) << seconds;
  }
}

TEST(RecordCoding, EnumerationsWithoutARawValueUseTheirNames) {
  EXPECT_EQ(fromRawValue<Shade>("deep"), Shade::deep);
  EXPECT_EQ(fromRawValue<Tint>("darkRed"), std::nullopt);
  EXPECT_EQ(fromRawValue<Tint>("dark_red"), Tint::darkRed);
  EXPECT_EQ(allCases<Tint>(), (std::vector<Tint>{Tint::plain, Tint::darkRed}));
}

TEST(RecordCoding, ALaterDuplicateMapKeyWins) {
  auto rules = fromJSON<std::map<Action, ActionRule>>(
      hublet::JSON::parse(R"(["send","allow","react","ask","send","block"])"));
  EXPECT_EQ(rules, (std::map<Action, ActionRule>{{Action::send, ActionRule::block},
                                                 {Action::react, ActionRule::ask}}));
}

TEST(RecordCoding, ANumberWithoutJSONFormCannotBeWritten) {
  EXPECT_THROW(encodeJSON(std::numeric_limits<double>::infinity()), EncodingError);
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; 2^53 itself
  // still passes.
  EXPECT_THROW(encodeJSON(std::int64_t{9007199254740993}), EncodingError);
  EXPECT_EQ(encodeJSON(std::int64_t{9007199254740992}), "9007199254740992");
}

// Text from other people: every ASCII byte (each control byte, the quote,
// the backslash, DEL), separators JavaScript escapes nowhere, a surrogate
// and an overlong form, a four-byte letter and a sequence cut short at the
// end.
std::string everyKindOfByte() {
  std::string text;
  for (int c = 0; c < 128; ++c)
    text.push_back(static_cast<char>(c));
  // The literal breaks before "caf" because c and a are hex digits and would otherwise be taken
  // into the \x80 escape.
  text +=
      "\xE2\x80\xA8\xE2\x80\xA9\xED\xA0\x80\xC0\xAF\xFF\xF0\x9F\x98\x80"
      "caf\xC3\xA9\xE2\x82";
  return text;
}

// A record with a coder of its own and no writer: written through its tree.
struct Celsius {
  double degrees = 0;
  friend bool operator==(const Celsius&, const Celsius&) = default;
};

}  // namespace

namespace coding {
// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed for it and opened again. 36.6 degrees is encoded as [36.6,"C"], and decoding
// takes the first element without looking at the unit.
template <>
struct Coder<Celsius> {
  static hublet::JSON encode(const Celsius& c) { return hublet::JSON::array({c.degrees, "C"}); }
  static Celsius decode(const hublet::JSON& json, const Path&) {
    return {*(*json.arrayValue())[0].numberValue()};
  }
};
}  // namespace coding

namespace {

struct Everything {
  bool flag = false;
  std::int8_t small = 0;
  std::uint64_t large = 0;
  float ratio = 0;
  double exact = 0;
  Date when;
  Tint tint = Tint::plain;
  std::optional<std::vector<std::optional<std::int32_t>>> gaps;
  std::set<std::string> names;
  std::map<Action, std::vector<Leaf>> byAction;
  // Keys an object of the tree places first, in the order of their numbers.
  std::map<std::string, std::string> byText;
  std::optional<hublet::JSON> passed;
  hublet::JSONObject object;
  Celsius outside;
  std::vector<Note> notes;
};
BOOST_DESCRIBE_STRUCT(Everything, (),
                      (flag, small, large, ratio, exact, when, tint, gaps, names, byAction, byText,
                       passed, object, outside, notes))

// What encodeJSON writes straight is what the tree of the same record
// writes, for every coded type, the bytes that need escaping and numbers at
// the edges of their forms; a value without a JSON form fails both alike.
TEST(RecordCoding, TextWrittenStraightIsWhatTheTreeWrites) {
  Note wide = sample();
  wide.text = everyKindOfByte();
  wide.author = "";
  wide.blob = {};
  wide.rules = {{Action::react, ActionRule::ask}, {Action::send, ActionRule::allow}};
  wide.leaves = {Leaf{-9007199254740992, everyKindOfByte()}, Leaf{}};
  wide.extra = Leaf{0, ""};
  // The map holds "10" before "9" as text, but the tree places number keys by value, 9 before 10;
  // writing in map order would differ.
  wide.tally = {{"", -1}, {everyKindOfByte(), 2}, {"10", 3}, {"9", 4}, {"01", 5}};
  Note longText = sample();
  // Each \xC3 opens a two-byte sequence that is not completed, so a long run of malformed bytes
  // follows a long plain run and a quote.
  longText.text = std::string(100000, 'x') + "\"" + std::string(100000, '\xC3');
  Everything all;
  all.flag = true;
  all.small = -128;
  all.large = 9007199254740992ULL;
  // 0.1f widened to double is about 0.10000000149, so the two ways must agree on which of the two
  // forms they write.
  all.ratio = 0.1f;
  all.exact = -0.0;
  all.when = Date(std::chrono::microseconds(-1234567));
  all.tint = Tint::darkRed;
  all.gaps = std::vector<std::optional<std::int32_t>>{1, std::nullopt, -2147483648};
  all.names = {"b", "a", ""};
  all.byAction = {{Action::sendFile, {Leaf{1, "l"}}}, {Action::send, {}}};
  all.byText = {
      {"4294967295", "not an index"}, {"4294967294", "last index"}, {"b", "x"}, {"0", "y"}};
  all.passed = hublet::JSON::object({{"2", 1e21}, {"a", hublet::JSON::array({1e-7, nullptr})}});
  all.object = hublet::JSONObject({{"k", "v"}, {"1", false}});
  all.outside = {36.6};
  all.notes = {sample(), wide};
  Everything empty;
  empty.gaps = std::vector<std::optional<std::int32_t>>{};

  const auto same = [](const auto& value) {
    EXPECT_EQ(encodeJSON(value), toJSON(value).stringified(0));
  };
  same(sample());
  same(wide);
  same(longText);
  same(all);
  same(empty);
  same(std::vector<Everything>{all, empty});
  same(std::optional<Note>());
  same(everyKindOfByte());
  // Includes the smallest positive and the largest finite double, and 1e21 and 1e-7, where
  // JavaScript's number form turns to exponents.
  for (double number : {0.1, 1e21, 1e-7, 123456789.125, -1.5e-300, 5e-324, 1.7976931348623157e308})
    same(number);

  // Inside a record, inside a list: the same refusal as the tree's.
  Everything beyond = all;
  // One refused number deep inside must fail the whole record in both ways.
  beyond.notes[1].leaves.push_back(Leaf{9007199254740993, std::nullopt});
  EXPECT_THROW(toJSON(beyond), EncodingError);
  EXPECT_THROW(encodeJSON(beyond), EncodingError);
  Everything notFinite = all;
  notFinite.ratio = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(toJSON(notFinite), EncodingError);
  EXPECT_THROW(encodeJSON(notFinite), EncodingError);
}

// A forgiving read takes what reads and keeps the defaults of the rest,
// nested records included, and never throws.
TEST(RecordCoding, AForgivingReadKeepsWhatReads) {
  struct Case {
    const char* json;
    Note expected;
  };
  Note fallback;
  Note partly = fallback;
  partly.text = "t";
  partly.extra = Leaf{0, "x"};
  Note counted = fallback;
  counted.extra = Leaf{7, std::nullopt};
  counted.leaves = {Leaf{1, std::nullopt}};
  // A bad count leaves label readable: {"count":1.5,"label":"x"} gives Leaf{0, "x"}. A list whose
  // element does not read stays empty and gains no default Leaf, and an extra that is not an
  // object stays absent.
  const Case cases[] = {
      {R"([])", fallback},
      {R"({"text":5,"sentAt":"x","blob":"%%","tint":"pink"})", fallback},
      {R"({"text":"t","author":null,"extra":{"count":1.5,"label":"x"}})", partly},
      {R"({"extra":{"count":7,"label":3},"leaves":[{"count":1}],"tally":{"a":"b"}})", counted},
      {R"({"extra":"not a leaf","leaves":[{"count":"x"}]})", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromJSONForgiving<Note>(hublet::JSON::parse(c.json)), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace parlorix
