/*
 * Pins the exact messages, paths and JSON text that schemas, tool definitions and argument readers
 * give. The helpers check and thrown turn a ParlorixError into its message, or give "ok", so a
 * test compares one string whether the call succeeded or failed; both also verify the error code
 * on the way. Validation runs against one shared schema and a few small nested ones. The JSON form
 * is compared as text, so the order of keys counts as well as their values.
 */
#include "ParlorixCore/Schema.hpp"

#include <gtest/gtest.h>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/ToolDefinition.hpp"

namespace parlorix {
namespace {

using hublet::JSON;

// The failure message of validating the JSON text at "arguments", or "ok".
std::string check(const Schema& schema, std::string_view text) {
  // Only a ParlorixError becomes a message. An exception of another type leaves this function and
  // fails the test that called it.
  try {
    schema.validate(JSON::parse(text), "arguments");
    return "ok";
  } catch (const ParlorixError& error) {
    // These checks record a mismatch and go on, so the message is still returned and compared by
    // the caller.
    EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
    EXPECT_EQ(error.hint(), "Check the tool's input schema.");
    return error.message();
  }
}

// Only "text" is required. The number pairs are a minimum and a maximum, and both ends are
// allowed: count takes 1 and 50 but not 0 or 51. The pattern of "when" is anchored at the start,
// while that of "ref" may match anywhere in the text.
const Schema kSend = Schema::object(
    {{"text", Schema::string("What to say")},
     {"ids", Schema::array(Schema::string(), std::nullopt, 1, 3)},
     {"count", Schema::integer(std::nullopt, 1, 50)},
     {"ratio", Schema::number(std::nullopt, 0.5, 1e21)},
     {"when", Schema::string(std::nullopt, std::nullopt, "^[0-9]{4}-")},
     {"mode", Schema::string(std::nullopt, std::vector<std::string>{"now", "later"})},
     {"ref", Schema::string(std::nullopt, std::nullopt, "c[0-9]+")},
     {"flag", Schema::boolean()},
     {"target", Schema::oneOf({Schema::string(), Schema::integer()})},
     {"any", Schema::any()}},
    {"text"});

TEST(Schema, ValidationMessages) {
  struct Case {
    std::string json, message;
  };
  // Several rows depend on the order of the checks. 3.0 passes as an integer because its fraction
  // is zero, and 1e16 is reported as too large for an integer, not as over 50, so that check comes
  // before the bounds. Item numbers in paths count from zero: the 3 in ["a","b",3] is ids[2]. "see
  // c12 here" passes because "c12" is found inside it, while "chat" has no digit after its c.
  const Case cases[] = {
      {R"({"text":"hi"})", "ok"},
      {R"({"text":5})", "arguments.text: expected a string"},
      {R"({"other":1})", R"(arguments: unknown property "other")"},
      {R"({"ids":["a"]})", R"(arguments: missing required property "text")"},
      {R"([])", "arguments: expected an object"},
      {R"({"text":"","ids":["a","b",3]})", "arguments.ids[2]: expected a string"},
      {R"({"text":"","ids":[]})", "arguments.ids: needs at least 1 items"},
      {R"({"text":"","ids":["a","b","c","d"]})", "arguments.ids: allows at most 3 items"},
      {R"({"text":"","count":3.0})", "ok"},
      {R"({"text":"","count":3.5})", "arguments.count: expected an integer"},
      {R"({"text":"","count":1e16})", "arguments.count: is too large for an integer"},
      {R"({"text":"","count":0})", "arguments.count: must be at least 1"},
      {R"({"text":"","count":51})", "arguments.count: must be at most 50"},
      {R"({"text":"","ratio":0.25})", "arguments.ratio: must be at least 0.5"},
      {R"({"text":"","ratio":2e21})", "arguments.ratio: must be at most 1e+21"},
      {R"({"text":"","ratio":"1"})", "arguments.ratio: expected a number"},
      {R"({"text":"","mode":"soon"})", "arguments.mode: expected one of now, later"},
      {R"({"text":"","ref":"see c12 here"})", "ok"},
      {R"({"text":"","ref":"chat"})", "arguments.ref: does not match c[0-9]+"},
      {R"({"text":"","when":"x2024-"})", "arguments.when: does not match ^[0-9]{4}-"},
      {R"({"text":"","flag":null})", "arguments.flag: expected true or false"},
      {R"({"text":"","target":7})", "ok"},
      {R"({"text":"","target":true})",
       "arguments.target: matches none of the allowed shapes (arguments.target: expected a "
       "string; arguments.target: expected an integer)"},
      {R"({"text":"","any":[null]})", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(kSend, c.json), c.message) << c.json;
}

TEST(Schema, TheFirstOfTwoPropertiesWithOneNameApplies) {
  Schema twice = Schema::object({{"a", Schema::string()}, {"a", Schema::integer()}});
  EXPECT_EQ(check(twice, R"({"a":"x"})"), "ok");
  // The second declaration would accept 1, so this failure shows that it is not tried as a
  // fallback.
  EXPECT_EQ(check(twice, R"({"a":1})"), "arguments.a: expected a string");
}

// A failure deep inside names every step to it, members, items and the
// shapes of a choice alike; a pattern is compiled with its schema and goes
// with every copy of it, and one that does not compile accepts nothing.
TEST(Schema, PathsAndPatternsOfNestedValues) {
  // Neither property is required, so {} is a valid row. The property named "42" shows how paths
  // tell names from positions: a property follows a dot and an item stands in brackets, as in
  // rows[0].42.
  const Schema rows = Schema::array(Schema::object(
      {{"cells",
        Schema::array(Schema::oneOf(
            {Schema::integer(), Schema::string(std::nullopt, std::nullopt, "^c[0-9]+$")}))},
       {"42", Schema::boolean()}}));
  // The inner schema is used only through this copy, so the pattern on the cells has to work after
  // copying.
  const Schema copied = Schema::object({{"rows", rows}});
  // The pattern "(" does not compile. Building the schema still succeeds, and the failure appears
  // when a value is validated, even for the text "(" itself.
  const Schema broken = Schema::object({{"p", Schema::string(std::nullopt, std::nullopt, "(")}});
  struct Case {
    // A reference, so the schemas must outlive the table; they are locals declared before it.
    const Schema& schema;
    std::string json, message;
  };
  // In the second case row 0 is empty and passes. In row 1 the 2 passes as an integer, then "x"
  // fails both shapes, so the message gives the path rows[1].cells[1] once for the choice and once
  // more for each shape's own reason.
  const Case cases[] = {
      {copied, R"({"rows":[{"cells":[1,"c7"]},{"cells":[]}]})", "ok"},
      {copied, R"({"rows":[{},{"cells":[2,"x"]}]})",
       "arguments.rows[1].cells[1]: matches none of the allowed shapes "
       "(arguments.rows[1].cells[1]: "
       "expected an integer; arguments.rows[1].cells[1]: does not match ^c[0-9]+$)"},
      {copied, R"({"rows":[{"cells":[1],"42":1}]})",
       "arguments.rows[0].42: expected true or false"},
      {copied, R"({"rows":[{"cell":[]}]})", R"(arguments.rows[0]: unknown property "cell")"},
      {broken, R"({"p":""})", "arguments.p: does not match ("},
      {broken, R"({"p":"("})", "arguments.p: does not match ("},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.schema, c.json), c.message) << c.json;
}

TEST(Schema, JSONForm) {
  // What is not set is left out: there is no "maximum" here, and no "required" because the object
  // names no required property.
  EXPECT_EQ(
      Schema::object({{"a", Schema::integer("n", 1)}}).json().stringified(),
      R"({"type":"object","properties":{"a":{"type":"integer","description":"n","minimum":1}},"additionalProperties":false})");
  // An empty list of choices is written as [], unlike a list that was not given, which writes no
  // "enum" at all.
  EXPECT_EQ(Schema::string(std::nullopt, std::vector<std::string>{}, "x").json().stringified(),
            R"({"type":"string","enum":[],"pattern":"x"})");
  // A minimum of 0 is still written, so a bound is left out for being absent and not for being
  // zero.
  EXPECT_EQ(
      Schema::array(Schema::boolean(), "list", 0, 2).json().stringified(),
      R"({"type":"array","description":"list","items":{"type":"boolean"},"minItems":0,"maxItems":2})");
  EXPECT_EQ(Schema::oneOf({}).json().stringified(), R"({"oneOf":[]})");
  EXPECT_EQ(Schema::any().json().stringified(), "{}");
  EXPECT_EQ(Schema::number(std::nullopt, 0.5).json().stringified(),
            R"({"type":"number","minimum":0.5})");
  // Here "required" does appear, since kSend has a required property, and it stands between the
  // properties and additionalProperties.
  EXPECT_EQ(kSend.json().objectValue()->keys(),
            (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  // The description takes part in equality, although it plays no part in which values are
  // accepted.
  EXPECT_EQ(Schema::string("a"), Schema::string("a"));
  EXPECT_NE(Schema::string("a"), Schema::string("b"));
}

TEST(ToolDefinition, JSONFormCarriesTheVersionedDescription) {
  ToolDefinition tool("parlorix_guide", "Guide", "How to work with Parlorix.", Schema::object({}),
                      ToolAnnotations::read());
  // The version is part of the expected text here and in the JSON below, so both change when the
  // version does.
  EXPECT_EQ(tool.description(), "How to work with Parlorix. (Parlorix 0.1.0)");
  // The first piece needs the json delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      tool.json().stringified(),
      R"json({"name":"parlorix_guide","title":"Guide","description":"How to work with Parlorix. (Parlorix 0.1.0)",)json"
      R"("inputSchema":{"type":"object","properties":{},"additionalProperties":false},)"
      R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})");
  EXPECT_EQ(ToolAnnotations::destroy(), (ToolAnnotations{false, true, false, false}));
  EXPECT_EQ(ToolAnnotations::readWeb(), (ToolAnnotations{true, false, true, true}));
}

TEST(ToolDefinitionDeathTest, ANameWithoutThePrefixStopsTheProgram) {
  // The statement runs in a child process that has to end by itself with "prefix" in its error
  // output; a thrown exception would not count. The name "parlorix_guide" in the test above is
  // accepted.
  EXPECT_DEATH(ToolDefinition("guide", "", "", Schema::any(), ToolAnnotations::read()), "prefix");
}

// The message of the ParlorixError the reader throws, or "ok".
template <class F>
std::string thrown(F&& read) {
  // The reader comes as a callable so that it runs inside this try; the value it gives is dropped.
  try {
    read();
    return "ok";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
    return error.message();
  }
}

TEST(Arguments, TypedReaders) {
  // The keys cover whole and fractional numbers, an empty string, null, and lists with and without
  // a wrong item. "absent" is deliberately not among them.
  Arguments args(JSON::parse(
      R"({"two":2.0,"half":2.5,"big":9e15,"word":"w","empty":"","none":null,"yes":true,"list":["a","b"],"mixed":["a",1],"no":[]})"));
  EXPECT_EQ(args.integer("two"), 2);
  // A missing key gives none, while a key holding null is present with the wrong type and throws,
  // as "none" does below.
  EXPECT_EQ(args.integer("absent"), std::nullopt);
  EXPECT_EQ(thrown([&] { args.integer("half"); }), "half: expected an integer");
  // 9e15 is a whole number and is still refused, so the reader limits the size too. The message is
  // the same as for a fraction.
  EXPECT_EQ(thrown([&] { args.integer("big"); }), "big: expected an integer");
  EXPECT_EQ(thrown([&] { args.integer("word"); }), "word: expected an integer");
  EXPECT_EQ(thrown([&] { args.integer("none"); }), "none: expected an integer");
  // An empty string counts as given; only a missing key gets the "missing" message.
  EXPECT_EQ(args.requireString("empty"), "");
  EXPECT_EQ(thrown([&] { args.requireString("absent"); }), R"(missing "absent")");
  EXPECT_EQ(thrown([&] { args.requireString("none"); }), "none: expected a string");
  EXPECT_EQ(args.string("word"), "w");
  EXPECT_EQ(args.number("half"), 2.5);
  EXPECT_EQ(thrown([&] { args.number("word"); }), "word: expected a number");
  EXPECT_EQ(args.boolean("yes"), true);
  EXPECT_EQ(thrown([&] { args.boolean("word"); }), "word: expected true or false");
  EXPECT_EQ(args.strings("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(args.strings("no"), std::vector<std::string>{});
  // One item of the wrong type fails the whole list; the strings before it are not returned.
  EXPECT_EQ(thrown([&] { args.strings("mixed"); }), "mixed: expected an array of strings");
  EXPECT_TRUE(args.has("none"));
  EXPECT_EQ(args.json("none"), JSON(nullptr));
  EXPECT_EQ(args.json("absent"), std::nullopt);
}

TEST(Arguments, ANonObjectGivesNoArguments) {
  for (const char* text : {R"([1,2])", R"("text")"}) {
    Arguments args(JSON::parse(text));
    EXPECT_TRUE(args.raw.isEmpty());
    // The items of an array do not become arguments named by their positions, so "0" finds
    // nothing.
    EXPECT_EQ(args.string("0"), std::nullopt);
  }
}

}  // namespace
}  // namespace parlorix
