/*
 * Checks the fixed token lists against their reverse lookups. A few entries are pinned to known
 * positions, then the lists are walked to show that texts are unique and that double-byte lookups
 * lead back to the same text. The last test covers the range checks of GetDoubleToken.
 */
#include "velmora/binary/token/Token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "velmora/types/JID.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::binary::token {
namespace {

TEST(Token, ListsAndIndexesAgree) {
  EXPECT_EQ(SingleByteTokens[3], types::DefaultUserServer);
  EXPECT_EQ(SingleByteTokens[28], types::GroupServer);
  EXPECT_EQ(IndexOfSingleToken(types::DefaultUserServer), 3);
  EXPECT_EQ(IndexOfSingleToken("iq"), 25);
  // Index 0 holds an empty entry, yet looking up the empty string must find nothing.
  EXPECT_EQ(IndexOfSingleToken(""), std::nullopt);
  EXPECT_EQ(SingleByteTokens[235], "screen_height");
  EXPECT_EQ(DoubleByteTokens[0][0], "read-self");
  EXPECT_EQ(DoubleByteTokens[3][255], "1961");
  auto reaction = IndexOfDoubleByteToken("reaction");
  ASSERT_TRUE(reaction);
  EXPECT_EQ(reaction->dictionary, 0);
  EXPECT_EQ(reaction->index, 4);

  // No text stands twice, so the encoder's choice never depends on lookup order.
  std::set<std::string_view> seen;
  std::size_t total = 0;
  // Starts at 1 to leave out the empty entry, which gives 235 texts.
  for (std::size_t i = 1; i < SingleByteTokens.size(); ++i, ++total)
    seen.insert(SingleByteTokens[i]);
  for (const auto& dictionary : DoubleByteTokens) {
    for (auto entry : dictionary) {
      seen.insert(entry);
      ++total;
      auto found = IndexOfDoubleByteToken(entry);
      ASSERT_TRUE(found) << entry;
      EXPECT_EQ(DoubleByteTokens[found->dictionary][found->index], entry);
    }
  }
  // A set drops duplicates, so equal counts prove uniqueness across both kinds of list.
  EXPECT_EQ(seen.size(), total);
  EXPECT_EQ(total, 235u + 1024u);
}

// Both failing calls are one past the end: dictionaries run from 0 to 3 and indexes from 0 to 255.
TEST(Token, DoubleTokenBounds) {
  EXPECT_EQ(GetDoubleToken(1, 0), "reject");
  try {
    GetDoubleToken(4, 0);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "index out of double byte token bounds 4-0");
  }
  try {
    GetDoubleToken(0, 256);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "index out of double byte token index 0 bounds 256");
  }
}

}  // namespace
}  // namespace velmora::binary::token
