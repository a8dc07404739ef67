// The private half of a code-signing key. Signing happens at packaging time
// with a key kept outside the tree; tests make throwaway keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ParlorixPlatform/codeidentity/PublicKey.hpp"

struct evp_pkey_st;

namespace parlorix::platform {

class SigningKey {
 public:
  // A new random key.
  static SigningKey generate();
  // A PKCS #8 PEM private key; throws std::runtime_error when it is not an
  // Ed25519 key.
  static SigningKey fromPEM(std::string_view pem);

  std::string pem() const;
  PublicKey publicKey() const;
  std::array<std::uint8_t, PublicKey::signatureSize> sign(
      std::span<const std::uint8_t> message) const;

 private:
  explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace parlorix::platform
