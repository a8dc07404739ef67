// The fake world's own key calls: Curve25519 keys and agreement from
// OpenSSL, XEdDSA signatures from the Signal library under a context and a
// crypto provider of its own. Nothing here goes through the client's key
// helpers, so a fault in those cannot be repeated by the side checking them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct signal_context;

namespace velmora::testsupport::crypto {

using Key32 = std::array<std::uint8_t, 32>;

struct KeyPair {
  Key32 Pub{};
  Key32 Priv{};
};

// A fresh clamped Curve25519 key pair.
KeyPair newKeyPair();
std::string bytes(const Key32& key);

// X25519 of a 32-byte private and public key.
std::string agree(std::string_view priv, std::string_view pub);

// An XEdDSA signature (64 bytes) of the message by the private key.
std::string sign(std::string_view priv, std::string_view message);
// Whether the signature over the message verifies with the raw 32-byte
// Curve25519 public key.
bool verify(std::string_view pub, std::string_view message, std::string_view signature);

// Gives a Signal context the fake world's crypto provider (OpenSSL).
void installProvider(signal_context* context);
// A context of the fake world's own for curve operations, made once.
signal_context* signalContext();

}  // namespace velmora::testsupport::crypto
