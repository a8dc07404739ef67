#include "velmora/socket/NoiseHandshake.hpp"

#include <gtest/gtest.h>

#include "velmora/socket/Constants.hpp"
#include "velmora/socket/tests/NoiseReference.hpp"

namespace velmora::socket {
namespace {

using testing::NoiseReference;
using Ref = NoiseReference;

Bytes fixedKey(std::uint8_t seed) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

Bytes asVector(const NoiseHandshake::Hash& hash) {
  return Bytes(hash.begin(), hash.end());
}

// The whole XX exchange with the state under test as initiator and the
// independent reference as responder; every ciphertext must open on the
// other side and both ends must agree on hash, chaining key and final keys.
TEST(NoiseHandshake, AgreesWithAnIndependentResponderThroughTheWholeExchange) {
  const Bytes e = fixedKey(1), s = fixedKey(40), re = fixedKey(80), rs = fixedKey(120);
  const Bytes ePub = Ref::pubFor(e), sPub = Ref::pubFor(s), rePub = Ref::pubFor(re),
              rsPub = Ref::pubFor(rs);

  NoiseHandshake nh;
  nh.Start(NoiseStartPattern, WAConnHeader);
  Ref ref(NoiseStartPattern, WAConnHeader);
  EXPECT_EQ(asVector(nh.hash()), ref.h);
  EXPECT_EQ(asVector(nh.salt()), ref.ck);

  // -> e
  nh.Authenticate(ePub);
  ref.mixHash(ePub);
  // <- e, ee, s, es
  ref.mixHash(rePub);
  nh.Authenticate(rePub);
  ref.mixKey(Ref::x25519(re, ePub));
  nh.MixSharedSecretIntoKey(e, rePub);
  EXPECT_EQ(asVector(nh.salt()), ref.ck);
  const Bytes encryptedStatic = ref.encryptAndHash(rsPub);
  EXPECT_EQ(nh.Decrypt(encryptedStatic), rsPub);
  ref.mixKey(Ref::x25519(rs, ePub));
  nh.MixSharedSecretIntoKey(e, rsPub);
  const Bytes cert{'c', 'e', 'r', 't'};
  EXPECT_EQ(nh.Decrypt(ref.encryptAndHash(cert)), cert);
  // -> s, se
  const Bytes clientStatic = nh.Encrypt(sPub);
  EXPECT_EQ(ref.decryptAndHash(clientStatic), sPub);
  nh.MixSharedSecretIntoKey(s, rePub);
  ref.mixKey(Ref::x25519(re, sPub));
  const Bytes payload{'p', 'a', 'y'};
  const Bytes sealedPayload = nh.Encrypt(payload);
  EXPECT_EQ(ref.decryptAndHash(sealedPayload), payload);

  EXPECT_EQ(asVector(nh.hash()), ref.h);
  EXPECT_EQ(asVector(nh.salt()), ref.ck);
  auto [write, read] = NoiseHandshake::extractAndExpand(nh.salt(), {});
  auto [refWrite, refRead] = ref.split();
  EXPECT_EQ(write, refWrite);
  EXPECT_EQ(read, refRead);
}

TEST(NoiseHandshake, FailedDecryptKeepsTheHashButUsesUpTheCounter) {
  const Bytes e = fixedKey(3), re = fixedKey(9);
  NoiseHandshake nh;
  nh.Start(NoiseStartPattern, WAConnHeader);
  Ref ref(NoiseStartPattern, WAConnHeader);
  nh.MixSharedSecretIntoKey(e, Ref::pubFor(re));
  ref.mixKey(Ref::x25519(re, Ref::pubFor(e)));

  Bytes spoilt = ref.encryptAndHash(Bytes{1, 2, 3});
  ref.h = asVector(nh.hash());  // the receiver never mixes a frame it refused
  spoilt[0] ^= 1;
  EXPECT_THROW(nh.Decrypt(spoilt), Error);
  EXPECT_EQ(asVector(nh.hash()), ref.h);
  EXPECT_EQ(nh.Decrypt(ref.encryptAndHash(Bytes{4, 5})), (Bytes{4, 5}));
  EXPECT_EQ(asVector(nh.hash()), ref.h);
}

TEST(NoiseHandshake, RefusesALowOrderPeerKey) {
  NoiseHandshake nh;
  nh.Start(NoiseStartPattern, WAConnHeader);
  try {
    nh.MixSharedSecretIntoKey(fixedKey(5), Bytes(32, 0));
    FAIL() << "an all-zero shared secret was mixed in";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()).rfind("failed to do x25519 scalar multiplication: ", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace velmora::socket
