#include <gtest/gtest.h>

#include "ParlorixEngine/AgentText.hpp"

namespace parlorix {
namespace {

// Plain ASCII is counted byte by byte, anything else by grapheme clusters:
// both must agree where they meet (a CR LF is one character).
TEST(AgentText, CountsAndCutsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t length;
    std::size_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"hello", 5, 3, "hel"},
      {"hi", 2, 5, "hi"},
      {"abc", 3, 0, ""},
      {"a\r\nb", 3, 2, "a\r\n"},
      {"ab\r\n", 3, 2, "ab"},
      {"a\rb", 3, 2, "a\r"},
      {"\n\n", 2, 1, "\n"},
      {"e\u0301x", 2, 1, "e\u0301"},
      {"ok \U0001F44D\U0001F3FD!", 5, 4, "ok \U0001F44D\U0001F3FD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgentText::length(c.text), c.length);
    EXPECT_EQ(AgentText::prefix(c.text, c.count), c.prefix);
  }
}

}  // namespace
}  // namespace parlorix
