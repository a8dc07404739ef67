// Curve25519 key pairs and prekeys as the device keeps them: raw 32-byte
// halves, without the key-type byte that the Signal layer puts in front of
// serialized public keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::util::keys {

using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

struct KeyPair {
  Key32 Pub{};
  Key32 Priv{};
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

struct PreKey {
  KeyPair keyPair;
  std::uint32_t KeyID = 0;
  // Only signed prekeys carry one.
  std::optional<Signature64> Signature;
  friend bool operator==(const PreKey&, const PreKey&) = default;
};

// A fresh clamped key pair from the system's cryptographic random source.
// A failing random source aborts the process: there is no sane way on.
KeyPair NewKeyPair();

// Rebuilds the public half from the private key, which is kept clamped as
// X25519 uses it (already clamped keys are kept exactly as given).
KeyPair NewKeyPairFromPrivateKey(const Key32& priv);

// XEdDSA signature by the key pair over 0x05 followed by the prekey's public
// key, as peers verify signed prekeys.
Signature64 Sign(const KeyPair& keyPair, const PreKey& preKey);

// An XEdDSA signature of any message with the key pair's private key.
Signature64 SignMessage(const KeyPair& keyPair, std::span<const std::uint8_t> message);

// A new prekey with the given id, signed by the identity key pair.
PreKey CreateSignedPreKey(const KeyPair& identityKeyPair, std::uint32_t keyID);

// Checks an XEdDSA signature made by the holder of the public key.
bool VerifySignature(const Key32& pub, const std::uint8_t* message, std::size_t length,
                     const Signature64& signature);

}  // namespace velmora::util::keys
