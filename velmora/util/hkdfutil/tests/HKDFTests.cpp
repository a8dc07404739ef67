#include "velmora/util/hkdfutil/HKDF.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::util::hkdfutil {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 5869 test cases 1 and 3 (the latter without salt and info).
TEST(HKDF, MatchesRFCVectors) {
  const auto ikm = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = hex("000102030405060708090a0b0c");
  const auto info = hex("f0f1f2f3f4f5f6f7f8f9");
  EXPECT_EQ(SHA256(ikm, salt, info, 42),
            hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185"
                "865"));
  const auto expected3 =
      hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  EXPECT_EQ(SHA256(ikm, std::nullopt, {}, 42), expected3);
  // An empty salt is the same as none.
  EXPECT_EQ(SHA256(ikm, std::span<const std::uint8_t>{}, {}, 42), expected3);
  EXPECT_EQ(SHA256(ikm, salt, info, 255).size(), 255u);
}

}  // namespace
}  // namespace velmora::util::hkdfutil
