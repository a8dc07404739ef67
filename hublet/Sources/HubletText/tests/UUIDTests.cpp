/*
 * Checks the text form of random UUIDs in both letter cases, the marker bits in the raw bytes, and
 * that two draws differ.
 */
#include <gtest/gtest.h>

#include <regex>

#include "HubletText/UUID.hpp"

namespace {

TEST(RandomUUID, IsAVersion4UUIDInTheCaseAskedFor) {
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  const std::regex lower("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex upper("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = hublet::randomUUID();
  EXPECT_TRUE(std::regex_match(first, lower)) << first;
  EXPECT_TRUE(std::regex_match(hublet::randomUUID(hublet::LetterCase::upper), upper));
  EXPECT_NE(hublet::randomUUID(), first);

  // The bytes carry the same version and variant as the text.
  const auto bytes = hublet::randomUUIDBytes();
  EXPECT_EQ(bytes[6] >> 4, 4);
  // Bytes 0x80 to 0xbf all give 2 here.
  EXPECT_EQ(bytes[8] >> 6, 2);
  EXPECT_NE(hublet::randomUUIDBytes(), bytes);
}

}  // namespace
