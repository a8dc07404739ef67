#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "velmora/util/keys/KeyPair.hpp"
#include "velmora/util/keys/WAVersionContainer.hpp"

namespace velmora::util::keys {
namespace {

TEST(KeyPairTests, NewKeyPairIsClampedAndRebuildsFromItsPrivateKey) {
  const KeyPair pair = NewKeyPair();
  EXPECT_EQ(pair.Priv[0] & 7, 0);
  EXPECT_EQ(pair.Priv[31] & 128, 0);
  EXPECT_EQ(pair.Priv[31] & 64, 64);
  EXPECT_EQ(NewKeyPairFromPrivateKey(pair.Priv), pair);
  EXPECT_NE(NewKeyPair().Priv, pair.Priv);
}

TEST(KeyPairTests, FromPrivateKeyClampsAndKeepsThePublicKey) {
  // RFC 7748's test key for Alice, whose public key is published with it.
  const Key32 priv = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                      0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                      0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
  const Key32 pub = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                     0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                     0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
  Key32 clamped = priv;
  clamped[0] = 0x70;
  clamped[31] = 0x6a;
  const KeyPair pair = NewKeyPairFromPrivateKey(priv);
  EXPECT_EQ(pair.Priv, clamped);
  EXPECT_EQ(pair.Pub, pub);
  EXPECT_EQ(NewKeyPairFromPrivateKey(clamped), pair);
}

TEST(KeyPairTests, ImportedUnclampedKeysSignForTheirPublicKey) {
  // Stored or imported private keys need not be clamped; X25519 clamps when
  // it derives the public key, so signing must use the same scalar or peers
  // reject the signed prekey.
  std::mt19937 random(1000);
  const PreKey preKey = CreateSignedPreKey(NewKeyPair(), 1);
  std::uint8_t message[33];
  message[0] = 5;
  std::memcpy(message + 1, preKey.keyPair.Pub.data(), 32);
  int failures = 0;
  for (int round = 0; round < 1000; ++round) {
    Key32 priv{};
    for (auto& byte : priv)
      byte = static_cast<std::uint8_t>(random());
    priv[0] |= 1;  // make sure every key needs clamping
    const KeyPair pair = NewKeyPairFromPrivateKey(priv);
    if (!VerifySignature(pair.Pub, message, sizeof message, Sign(pair, preKey))) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

TEST(KeyPairTests, SignedPreKeyVerifiesOverTypeByteAndPublicKey) {
  const KeyPair identity = NewKeyPair();
  const PreKey preKey = CreateSignedPreKey(identity, 7);
  EXPECT_EQ(preKey.KeyID, 7u);
  ASSERT_TRUE(preKey.Signature.has_value());

  std::uint8_t message[33];
  message[0] = 5;
  std::memcpy(message + 1, preKey.keyPair.Pub.data(), 32);
  EXPECT_TRUE(VerifySignature(identity.Pub, message, sizeof message, *preKey.Signature));
  // Without the type byte the signature must not verify.
  EXPECT_FALSE(VerifySignature(identity.Pub, message + 1, 32, *preKey.Signature));
  EXPECT_FALSE(VerifySignature(NewKeyPair().Pub, message, sizeof message, *preKey.Signature));
}

TEST(KeyPairTests, VersionTextAndHash) {
  EXPECT_EQ(CurrentVersion().String(), "2.3000.1052556849");
  // MD5 of "1.2.3".
  const std::array<std::uint8_t, 16> expected = {0xb0, 0xe8, 0xda, 0xa2, 0x58, 0xac, 0xbb, 0x6f,
                                                 0xc4, 0xc8, 0x6f, 0x89, 0xe0, 0xc9, 0x18, 0x3e};
  EXPECT_EQ((WAVersionContainer{1, 2, 3}.Hash()), expected);
  EXPECT_EQ(CurrentVersionHash(), CurrentVersion().Hash());
}

}  // namespace
}  // namespace velmora::util::keys
