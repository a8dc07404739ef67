#include "velmora/util/keys/KeyPair.hpp"

#include <openssl/evp.h>
#include <signal_protocol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::util::keys {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "velmora: %s\n", what);
  std::abort();
}

Key32 publicKeyOf(const Key32& priv) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
  if (!key) fatal("cannot load a Curve25519 private key");
  Key32 pub{};
  std::size_t length = pub.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, pub.data(), &length) == 1 && length == 32;
  EVP_PKEY_free(key);
  if (!ok) fatal("cannot derive a Curve25519 public key");
  return pub;
}

Key32 clamp(Key32 priv) {
  priv[0] &= 248;
  priv[31] &= 127;
  priv[31] |= 64;
  return priv;
}

}  // namespace

KeyPair NewKeyPair() {
  Key32 priv{};
  SecureRandom(priv.data(), priv.size());
  return NewKeyPairFromPrivateKey(priv);
}

KeyPair NewKeyPairFromPrivateKey(const Key32& priv) {
  // X25519 clamps the scalar when it derives the public key, but signing
  // uses the private bytes as they stand; kept unclamped, a key would sign
  // for a public key other than its own. Clamping changes no agreement.
  const Key32 clamped = clamp(priv);
  return KeyPair{publicKeyOf(clamped), clamped};
}

Signature64 SignMessage(const KeyPair& keyPair, std::span<const std::uint8_t> message) {
  ec_private_key* signingKey = nullptr;
  if (curve_decode_private_point(&signingKey, keyPair.Priv.data(), keyPair.Priv.size(),
                                 SignalContext()) != 0)
    fatal("cannot load the signing key");
  signal_buffer* signature = nullptr;
  const int result = curve_calculate_signature(SignalContext(), &signature, signingKey,
                                               message.data(), message.size());
  SIGNAL_UNREF(signingKey);
  if (result != 0 || signal_buffer_len(signature) != 64) fatal("cannot sign a message");
  Signature64 out{};
  std::memcpy(out.data(), signal_buffer_data(signature), out.size());
  signal_buffer_free(signature);
  return out;
}

Signature64 Sign(const KeyPair& keyPair, const PreKey& preKey) {
  std::uint8_t message[33];
  message[0] = 5;
  std::memcpy(message + 1, preKey.keyPair.Pub.data(), 32);
  return SignMessage(keyPair, message);
}

PreKey CreateSignedPreKey(const KeyPair& identityKeyPair, std::uint32_t keyID) {
  PreKey preKey{NewKeyPair(), keyID, std::nullopt};
  preKey.Signature = Sign(identityKeyPair, preKey);
  return preKey;
}

bool VerifySignature(const Key32& pub, const std::uint8_t* message, std::size_t length,
                     const Signature64& signature) {
  std::uint8_t serialized[33];
  serialized[0] = 5;
  std::memcpy(serialized + 1, pub.data(), 32);
  ec_public_key* key = nullptr;
  if (curve_decode_point(&key, serialized, sizeof serialized, SignalContext()) != 0) return false;
  const int result =
      curve_verify_signature(key, message, length, signature.data(), signature.size());
  SIGNAL_UNREF(key);
  return result == 1;
}

}  // namespace velmora::util::keys
