#include "velmora/util/gcmutil/GCM.hpp"

#include <gtest/gtest.h>

namespace velmora::util::gcmutil {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// NIST GCM test vector (AES-256, 96-bit IV, with additional data).
TEST(GCM, MatchesKnownVectorAndRoundTrips) {
  const Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes iv = hex("cafebabefacedbaddecaf888");
  const Bytes plaintext =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
          "49a6b5"
          "25b16aedf5aa0de657ba637b39");
  const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes expected =
      hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
          "56828"
          "838c5f61e6393ba7a0abcc9f662"
          "76fc6ece0f4e1768cddf8853bb2d551b");
  EXPECT_EQ(Encrypt(key, iv, plaintext, aad), expected);
  EXPECT_EQ(Decrypt(key, iv, expected, aad), plaintext);

  Bytes inPlace = expected;
  Prepare(key).OpenInPlace(iv, inPlace, aad);
  EXPECT_EQ(inPlace, plaintext);
}

TEST(GCM, RefusesTamperingAndBadKeys) {
  const Bytes key(32, 7);
  const Bytes iv(12, 0);
  Bytes sealed = Encrypt(key, iv, Bytes{1, 2, 3}, {});
  ASSERT_EQ(sealed.size(), 3u + 16u);

  struct Case {
    const char* name;
    Bytes ciphertext;
    Bytes aad;
  };
  Bytes flipped = sealed;
  flipped[0] ^= 1;
  const Case cases[] = {
      {"flipped byte", flipped, {}},
      {"other additional data", sealed, {9}},
      {"shorter than a tag", Bytes(15, 0), {}},
  };
  for (const auto& c : cases) {
    try {
      Decrypt(key, iv, c.ciphertext, c.aad);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(ErrOpen)) << c.name;
    }
  }

  try {
    Prepare(Bytes(31, 0));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "failed to initialize AES cipher: crypto/aes: invalid key size 31");
  }
}

}  // namespace
}  // namespace velmora::util::gcmutil
