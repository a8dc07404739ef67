// An Ed25519 public key: what a manifest names as its signer and what a
// build trusts. Its fingerprint is the signing team's identifier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlorix::platform {

class PublicKey {
 public:
  static constexpr std::size_t size = 32;
  static constexpr std::size_t signatureSize = 64;

  explicit PublicKey(std::array<std::uint8_t, size> bytes) : bytes_(bytes) {}
  // Nothing unless the text is exactly 64 hexadecimal digits.
  static std::optional<PublicKey> fromHex(std::string_view text);

  const std::array<std::uint8_t, size>& bytes() const { return bytes_; }
  std::string hex() const;
  // The team identifier of everything this key signs: the lower-case
  // hexadecimal SHA-256 of the raw key.
  std::string fingerprint() const;

  // True when the signature is this key's Ed25519 signature of the message.
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  std::array<std::uint8_t, size> bytes_;
};

}  // namespace parlorix::platform
