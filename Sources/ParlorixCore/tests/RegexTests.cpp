#include "ParlorixCore/Regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace parlorix {
namespace {

// One compiled pattern searched again and again, each text after the one
// before: what a text gives does not depend on what was searched before it.
TEST(Regex, EachTextIsSearchedAfreshWhateverCameBefore) {
  const auto reference = Regex::compile("^c[0-9]+$");
  const auto digits = Regex::compile("([0-9]+)");
  ASSERT_TRUE(reference && digits);
  struct Case {
    std::string text;
    bool found;
    std::string replaced;
  };
  const Case cases[] = {
      {"c12", true, "c<12>"},
      {"x c12", false, "x c<12>"},
      {"c", false, "c"},
      {"c1234567890", true, "c<1234567890>"},
      {"", false, ""},
      {"c7", true, "c<7>"},
      {"c7 and 8", false, "c<7> and <8>"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(reference->search(c.text), c.found) << c.text;
      EXPECT_EQ(digits->replaceAll(c.text, "<$1>"), c.replaced) << c.text;
    }
  }
  EXPECT_FALSE(Regex::compile("("));
}

// Many threads search with one pattern at once, each getting its own
// texts' answers.
TEST(Regex, ThreadsSearchWithOnePatternAtOnce) {
  const auto digits = Regex::compile("([0-9]+)");
  ASSERT_TRUE(digits);
  std::vector<std::thread> threads;
  std::vector<int> wrong(12, 0);
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const auto number = std::to_string(t * 1000 + i);
        const auto text = i % 3 == 0 ? std::string("none here") : "n" + number + "!";
        const bool found = digits->search(text);
        const auto replaced = digits->replaceAll(text, "[$1]");
        if (found != (i % 3 != 0)) ++wrong[t];
        if (replaced != (i % 3 == 0 ? text : "n[" + number + "]!")) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(12, 0));
}

}  // namespace
}  // namespace parlorix
