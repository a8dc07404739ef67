#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/JSONTextWriter.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

// Writes a tree through the writer's own calls, member by member.
void writeThrough(const JSON& value, JSONTextWriter& writer) {
  if (const auto* object = value.objectValue()) {
    writer.beginObject();
    object->forEach([&](std::string_view key, const JSON& member) {
      writer.key(key);
      writeThrough(member, writer);
    });
    writer.endObject();
  } else if (const auto* array = value.arrayValue()) {
    writer.beginArray();
    for (const auto& element : *array)
      writeThrough(element, writer);
    writer.endArray();
  } else if (const auto* text = value.stringValue()) {
    writer.value(*text);
  } else if (const auto number = value.numberValue()) {
    writer.value(*number);
  } else if (const auto b = value.boolValue()) {
    writer.value(*b);
  } else {
    writer.value(nullptr);
  }
}

JSON written(const JSON& value) {
  JSONTextWriter writer;
  writeThrough(value, writer);
  return writer.finish();
}

TEST(JSONTextWriter, WritesWhatTheTreeWrites) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<JSON> cases = {
      JSON(),
      JSON(false),
      JSON(-0.0),
      JSON("only a string"),
      JSON(JSONObject()),
      JSON(JSON::Array()),
      JSON::array({JSON::Array(), JSONObject(), JSON::array({JSON::array({1})})}),
      JSON::object({{"n", JSON::array({0.1, 1e21, 1e-7, 9007199254740993.0, nan, -1.5})},
                    {"t", true},
                    {"z", nullptr}}),
      // Text from other people: quotes, escapes, separators and bytes that
      // are not UTF-8, in values and in keys.
      JSON::object({{"k\"ey\n\x01", "line\nfeed\"quote\\back\x7F"},
                    {"bad\xFF", std::string("nul\0\xC3 \xE2\x80\xA8 \xED\xA0\x80", 12)},
                    {"", JSON::array({"\xF0\x9F\x98\x80", "\\u0000"})}}),
      // Keys short and plain, at the length where they stop being written
      // in one piece, and with a byte that is plain only to JSON.
      JSON::object({{"id", 1},
                    {std::string(60, 'k'), 2},
                    {std::string(61, 'l'), 3},
                    {"del\x7F", 4},
                    {"caf\xC3\xA9", 5},
                    {"tab\t", JSON::object({{"inner", 6}, {"next", 7}})}}),
  };
  // Plain keys of every length up to past the longest copied in pieces,
  // each byte of each key different, so that a piece copied to the wrong
  // place shows.
  JSONObject lengths;
  for (std::size_t n = 1; n <= 20; ++n)
    lengths.set(std::string("abcdefghijklmnopqrstuvwxyz").substr(26 - n), static_cast<double>(n));
  cases.push_back(JSON(std::move(lengths)));
  for (const auto& value : cases) {
    const JSON text = written(value);
    ASSERT_TRUE(text.isWritten());
    EXPECT_EQ(text.stringified(), value.stringified());
    EXPECT_EQ(text.kind(), value.kind());
    // It holds one valid JSON value: the strict reader takes it.
    EXPECT_EQ(JSON::parse(text.stringified()).stringified(), value.stringified());
    // Inside a tree it is copied as it stands, and indented as the tree is.
    const JSON inside = JSON::object({{"a", text}, {"b", JSON::array({text})}});
    const JSON same = JSON::object({{"a", value}, {"b", JSON::array({value})}});
    for (int indent : {0, 2})
      EXPECT_EQ(inside.stringified(indent), same.stringified(indent));
    // Taken as text, then written again by the same writer, which starts
    // afresh after each.
    JSONTextWriter writer;
    writeThrough(value, writer);
    EXPECT_EQ(writer.finishText(), value.stringified());
    writeThrough(value, writer);
    EXPECT_EQ(writer.finish().stringified(), value.stringified());
  }
}

TEST(JSONTextWriter, RefusesWhatWouldNotBeOneValue) {
  using Calls = std::function<void(JSONTextWriter&)>;
  const std::vector<std::pair<const char*, Calls>> cases = {
      {"nothing written", [](JSONTextWriter&) {}},
      {"a key at the top", [](JSONTextWriter& w) { w.key("k"); }},
      {"a second value", [](JSONTextWriter& w) { w.value(1), w.value(2); }},
      {"a value without a key",
       [](JSONTextWriter& w) {
         w.beginObject();
         w.value("v");
       }},
      {"a key in an array",
       [](JSONTextWriter& w) {
         w.beginArray();
         w.key("k");
       }},
      {"two keys in a row",
       [](JSONTextWriter& w) {
         w.beginObject();
         w.key("a");
         w.key("b");
       }},
      {"an end with a key waiting",
       [](JSONTextWriter& w) {
         w.beginObject();
         w.key("a");
         w.endObject();
       }},
      {"the wrong end",
       [](JSONTextWriter& w) {
         w.beginObject();
         w.endArray();
       }},
      {"an end of nothing", [](JSONTextWriter& w) { w.endObject(); }},
      {"an unfinished array",
       [](JSONTextWriter& w) {
         w.beginArray();
         w.value(1);
       }},
      // An object would place it first; the writer keeps the order given.
      {"an array-index key",
       [](JSONTextWriter& w) {
         w.beginObject();
         w.key("7");
       }},
  };
  for (const auto& [name, calls] : cases) {
    JSONTextWriter writer;
    EXPECT_THROW(
        {
          calls(writer);
          (void)writer.finish();
        },
        std::logic_error)
        << name;
  }
  // Keys that only look like indices are ordinary.
  JSONTextWriter writer;
  writer.beginObject();
  for (const char* key : {"07", "-1", "4294967295", "1.5"})
    writer.member(key, 0);
  writer.endObject();
  EXPECT_EQ(writer.finish().stringified(), R"({"07":0,"-1":0,"4294967295":0,"1.5":0})");
}

TEST(JSONTextWriter, ReadsAsTheValueItStandsFor) {
  const JSON tree = JSON::object({{"list", JSON::array({1, "two"})}, {"x", 0.5}});
  const JSON text = written(tree);
  EXPECT_EQ(text, tree);
  EXPECT_EQ(tree, text);
  EXPECT_NE(text, JSON::object({{"x", 0.5}}));
  EXPECT_TRUE(
      text.matches(JSON::object({{"x", 0.5000001}, {"list", JSON::array({1, "two"})}}), 1e-3));
  EXPECT_EQ(*text["x"], JSON(0.5));
  EXPECT_EQ(*(*text["list"])[1], JSON("two"));
  EXPECT_EQ(text.objectValue()->keys(), (std::vector<std::string>{"list", "x"}));
  EXPECT_FALSE(text.arrayValue());

  // A change turns the copy into a tree of its own; the text is unchanged.
  JSON copy = text;
  copy.objectValue()->set("x", 2);
  EXPECT_FALSE(copy.isWritten());
  EXPECT_EQ(copy.stringified(), R"({"list":[1,"two"],"x":2})");
  EXPECT_EQ(text.stringified(), R"({"list":[1,"two"],"x":0.5})");

  // Copies share the text and read it once, whichever thread asks first.
  const JSON shared = written(JSON::array({JSON::object({{"k", "v"}})}));
  std::vector<std::string> seen(4);
  {
    std::vector<std::jthread> readers;
    for (auto& into : seen)
      readers.emplace_back([&into, copy = shared] { into = *(*copy[0])["k"]->stringValue(); });
  }
  EXPECT_EQ(seen, std::vector<std::string>(4, "v"));
}

}  // namespace
}  // namespace hublet
