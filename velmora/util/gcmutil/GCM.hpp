// AES-GCM with the standard 12-byte nonce and 16-byte tag appended to the
// ciphertext, as the chat transport, the handshake and a few message features
// use it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/util/Error.hpp"

namespace velmora::util::gcmutil {

using Bytes = std::vector<std::uint8_t>;

// What Open reports when the tag does not match.
inline const Error ErrOpen{"cipher: message authentication failed"};

// A keyed AES-GCM cipher. The key length picks AES-128, -192 or -256.
class AEAD {
 public:
  static constexpr std::size_t NonceSize = 12;
  static constexpr std::size_t Overhead = 16;

  AEAD() = default;

  Bytes Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
             std::span<const std::uint8_t> additionalData) const;
  Bytes Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
             std::span<const std::uint8_t> additionalData) const;
  // Opens data in its own buffer, leaving the plaintext in it. On failure the
  // buffer's content is unspecified.
  void OpenInPlace(std::span<const std::uint8_t> nonce, Bytes& data,
                   std::span<const std::uint8_t> additionalData) const;

  bool valid() const { return !key_.empty(); }

 private:
  friend AEAD Prepare(std::span<const std::uint8_t> key);
  explicit AEAD(Bytes key) : key_(std::move(key)) {}
  Bytes key_;
};

AEAD Prepare(std::span<const std::uint8_t> key);

Bytes Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::span<const std::uint8_t> plaintext,
              std::span<const std::uint8_t> additionalData);

Bytes Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::span<const std::uint8_t> ciphertext,
              std::span<const std::uint8_t> additionalData);

}  // namespace velmora::util::gcmutil
