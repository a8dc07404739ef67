#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HubletText/Base64.hpp"

namespace {

using hublet::base64::Alphabet;
using hublet::base64::decode;
using hublet::base64::encode;
using hublet::base64::Form;
using Bytes = std::vector<std::uint8_t>;

constexpr Form padded{};
constexpr Form unpadded{Alphabet::standard, false};
constexpr Form url{Alphabet::url, false};
constexpr Form loose{Alphabet::standard, true, false};

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Base64, RoundTripsEveryRemainderInEveryForm) {
  for (const Form form : {padded, unpadded, url, Form{Alphabet::url, true}}) {
    Bytes bytes;
    for (int n = 0; n < 8; ++n) {
      const auto decoded = decode(encode(bytes, form), form);
      EXPECT_FALSE(decoded.badByte) << n;
      EXPECT_EQ(decoded.bytes, bytes) << n;
      bytes.push_back(static_cast<std::uint8_t>(0xF8 + n));
    }
  }
  EXPECT_EQ(encode(bytesOf("foob")), "Zm9vYg==");
  EXPECT_EQ(encode(bytesOf("foob"), unpadded), "Zm9vYg");
  EXPECT_EQ(encode(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(encode(Bytes{0xFB, 0xFF}, url), "-_8");
}

TEST(Base64, RefusesMalformedTextAtItsFirstBadByte) {
  struct Case {
    std::string text;
    Form form;
    std::optional<std::size_t> badByte;
  };
  const Case cases[] = {
      {"Zm9vYg==", padded, std::nullopt},
      {"Zm9vYg", padded, 4},      // a padded form needs whole groups
      {"Zm9vY", unpadded, 4},     // one character cannot close a group
      {"Zm9vYg==", unpadded, 6},  // no '=' in an unpadded form
      {"Zm=vYg==", padded, 2},    // '=' only at the end
      {"AA==AAAA", padded, 2},    // padding closes only the last group
      {"Zm9v+/8=", url, 4},       // the standard letters are not URL-safe
      {"Zm9v-_8", padded, 4},     // nor the other way round
      {"QR==", padded, 1},        // low bits of the last letter must be zero
      {"QR==", loose, std::nullopt},
      {"Zm9v\nYg=", padded, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text, c.form).badByte, c.badByte) << c.text;
  }
  EXPECT_EQ(decode("QR==", loose).bytes, Bytes{'A'});
}

}  // namespace
