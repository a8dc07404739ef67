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

// What the framer says of its memory is what it takes: each growth is the
// allocation it announced, the buffer never runs far ahead of its contents,
// and a long line once taken leaves nothing behind.
TEST(LineFramer, FootprintIsTheMemoryTakenAndALongLineGivesItBack) {
  LineFramer framer;
  const std::string chunk(65536 - 7, 'x');  // steps that do not line up
  for (int i = 0; i < 64; ++i) {
    const std::size_t announced = framer.allocationFor(chunk.size());
    const std::size_t before = framer.footprint();
    framer.append(chunk);
    ASSERT_EQ(framer.footprint(), announced > 0 ? announced : before) << "append " << i;
    ASSERT_GE(framer.footprint(), framer.pending());
    ASSERT_LE(framer.footprint(), framer.pending() * 3 / 2 + 65536) << "append " << i;
    ASSERT_FALSE(framer.next());
  }
  framer.append("\nnext");
  const auto line = framer.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), 64 * chunk.size());
  // The start of the next line keeps the buffer until it is dropped.
  EXPECT_EQ(framer.pending(), 4u);
  framer.append("\n");
  EXPECT_EQ(framer.next(), "next");
  EXPECT_EQ(framer.footprint(), 0u);
  EXPECT_EQ(framer.allocationFor(0), 0u);
}
