// What the reader holds while it reads hostile text: short values take far
// more than their text, and the limit for outside text must hold however the
// text is shaped.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HeapPeak.hpp"
#include "HubletJSON/JSON.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

// A document of about `size` bytes: `open`, then `item` repeated with commas
// between, then `close`.
std::string repeated(std::string_view open, std::string_view item, std::string_view close,
                     std::size_t size) {
  std::string text(open);
  text.reserve(size + item.size() + close.size() + 1);
  while (text.size() < size) {
    if (text.size() > open.size()) text += ',';
    text += item;
  }
  text += close;
  return text;
}

// Arrays nested as deep as the reader takes, over and over.
std::string deepChains(std::size_t size) {
  const std::string chain = std::string(254, '[') + "0" + std::string(254, ']');
  return repeated("[", chain, "]", size);
}

// An object with one distinct short key per member.
std::string manyKeys(bool indexKeys, std::size_t size) {
  std::string text = "{";
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i) text += ',';
    text += '"';
    if (!indexKeys) text += 'k';
    text += std::to_string(i);
    text += "\":0";
  }
  return text + "}";
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Shape>& hostileShapes() {
  static const std::vector<Shape> shapes = {
      {"small numbers", [](std::size_t n) { return repeated("[", "0", "]", n); }},
      {"empty strings", [](std::size_t n) { return repeated("[", "\"\"", "]", n); }},
      {"empty arrays", [](std::size_t n) { return repeated("[", "[]", "]", n); }},
      {"one-element arrays", [](std::size_t n) { return repeated("[", "[0]", "]", n); }},
      {"empty objects", [](std::size_t n) { return repeated("[", "{}", "]", n); }},
      {"one-key objects", [](std::size_t n) { return repeated("[", "{\"\":0}", "]", n); }},
      {"16-byte strings",
       [](std::size_t n) { return repeated("[", "\"0123456789abcdef\"", "]", n); }},
      {"deep nesting", deepChains},
      {"many keys", [](std::size_t n) { return manyKeys(false, n); }},
      {"many index keys", [](std::size_t n) { return manyKeys(true, n); }},
  };
  return shapes;
}

// Held at the worst moment while outside text of about 4 MiB is read: every
// shape is refused with the reason, and the reader holds no more than the
// limit and the moment its stacks grow (half as much again).
TEST(JSONReaderMemory, RefusesHostileShapesWithinTheLimit) {
  constexpr std::size_t size = std::size_t{4} << 20;
  for (const auto& shape : hostileShapes()) {
    const std::string text = shape.make(size);
    const std::size_t limit = JSON::outsideMemoryLimit(text.size());
    std::size_t held = 0;
    std::optional<JSONParseError> error;
    {
      parlorix::testing::HeapPeak heap;
      try {
        JSON::parseOutside(text);
      } catch (const JSONParseError& e) {
        error = e;
      }
      held = heap.bytes();
    }
    ASSERT_TRUE(error) << shape.name;
    EXPECT_EQ(error->message(), "a value too large to hold in memory") << shape.name;
    EXPECT_LT(error->offset(), text.size()) << shape.name;
    EXPECT_LT(held, limit / 2 * 3) << shape.name;
  }
}

// The same shapes read in full under no limit, and within one when it is
// large enough: the limit refuses nothing it need not.
TEST(JSONReaderMemory, ReadsWhatFitsTheLimit) {
  for (const auto& shape : hostileShapes()) {
    const std::string text = shape.make(16384);
    const JSON whole = JSON::parse(text);
    EXPECT_EQ(JSON::parse(text, 96 * text.size()), whole) << shape.name;
    EXPECT_THROW(JSON::parse(text, text.size()), JSONParseError) << shape.name;
  }
}

// The largest messages an agent sends honestly are tool calls with a long
// text or a file's contents, up to the longest line the socket takes, and
// lists of up to 1000 ids.
TEST(JSONReaderMemory, ReadsLegitimateLargeMessages) {
  constexpr std::size_t longestLine = std::size_t{64} << 20;
  const auto call = [](std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"send_message",)"
           R"("arguments":)" +
           std::string(arguments) + "}}";
  };
  const auto quoted = [](std::string_view open, std::string_view unit, std::size_t size) {
    std::string text(open);
    text += '"';
    while (text.size() + unit.size() + 2 < size)
      text += unit;
    return text + "\"}";
  };
  struct Case {
    const char* name;
    std::string line;
  };
  std::string ids = R"({"chat":"c1","messages":[)";
  for (int i = 0; i < 1000; ++i)
    ids += (i ? "," : "") + ("\"3EB0" + std::to_string(1'000'000'000'000 + i) + "\"");
  ids += "]}";
  const std::vector<Case> cases = {
      {"a plain text", call(quoted(R"({"chat":"c1","text":)", "plain text ", longestLine - 200))},
      {"a text of escapes",
       call(quoted(R"({"chat":"c1","text":)", R"(a\nb\"\u00e9\\)", longestLine - 200))},
      {"a file's contents",
       call(quoted(R"({"chat":"c1","file":)", "QUJDREVGR0hJSktMTU5PUA==", longestLine - 200))},
      {"1000 message ids", call(ids)},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.line.size(), longestLine) << c.name;
    EXPECT_NO_THROW(JSON::parseOutside(c.line)) << c.name;
  }
}

}  // namespace
}  // namespace hublet
