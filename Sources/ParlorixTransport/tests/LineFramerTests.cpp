#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParlorixTransport/LineFramer.hpp"

using parlorix::LineFramer;

namespace {

struct FramerCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::size_t pending;
};

const std::string replacement = "\xEF\xBF\xBD";

}  // namespace

TEST(LineFramer, CutsLinesAsTheyComplete) {
  const std::vector<FramerCase> cases = {
      {"two lines in one read", {"a\nb\n"}, {"a", "b"}, 0},
      {"a line split over reads", {"ab", "c", "d\nrest"}, {"abcd"}, 4},
      {"CR stays before LF", {"x\r\n"}, {"x\r"}, 0},
      {"a lone LF is an empty line", {"\n\n"}, {"", ""}, 0},
      {"no LF yet", {"partial"}, {}, 7},
      {"stray bytes", {"\xFF\xFE\n"}, {replacement + replacement}, 0},
      {"cut sequence", {"a\xE2\x82\n"}, {"a" + replacement}, 0},
      {"encoded surrogate", {"\xED\xA0\x80\n"}, {replacement + replacement + replacement}, 0},
      {"valid multibyte split over reads", {"\xE2\x82", "\xAC\n"}, {"\xE2\x82\xAC"}, 0},
  };
  for (const auto& c : cases) {
    LineFramer framer;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) {
      framer.append(chunk);
      while (auto line = framer.next())
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(framer.pending(), c.pending) << c.name;
  }
}

TEST(LineFramer, KeepsOrderAcrossManyLinesAndCompaction) {
  LineFramer framer;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    framer.append(std::to_string(i) + "\n");
    if (i % 7 == 0)
      while (auto line = framer.next())
        lines.push_back(*line);
  }
  while (auto line = framer.next())
    lines.push_back(*line);
  ASSERT_EQ(lines.size(), 1000u);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(lines[i], std::to_string(i));
}
