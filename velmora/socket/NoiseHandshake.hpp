// The Noise handshake state (hash, chaining key, cipher and its nonce
// counter) of one connection attempt: XX with X25519, AES-256-GCM and
// SHA-256.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/util/gcmutil/GCM.hpp"

namespace velmora::socket {

// The X25519 shared secret of a private and a public key; throws on a bad
// or low-order point.
Bytes x25519(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> pub);

inline constexpr std::string_view NoiseStartPattern{"Noise_XX_25519_AESGCM_SHA256\0\0\0\0", 32};

class NoiseHandshake {
 public:
  using Hash = std::array<std::uint8_t, 32>;

  void Start(std::string_view pattern, std::span<const std::uint8_t> header);
  // Mixes data into the running hash.
  void Authenticate(std::span<const std::uint8_t> data);
  Bytes Encrypt(std::span<const std::uint8_t> plaintext);
  Bytes Decrypt(std::span<const std::uint8_t> ciphertext);
  void MixSharedSecretIntoKey(std::span<const std::uint8_t> priv,
                              std::span<const std::uint8_t> pub);
  void MixIntoKey(std::span<const std::uint8_t> data);
  // HKDF-SHA256 with empty info, split into two 32-byte halves.
  static std::pair<Bytes, Bytes> extractAndExpand(std::span<const std::uint8_t> salt,
                                                  std::span<const std::uint8_t> data);
  std::shared_ptr<NoiseSocket> Finish(std::shared_ptr<FrameSocket> fs,
                                      NoiseSocket::FrameHandler frameHandler,
                                      NoiseSocket::DisconnectHandler disconnectHandler);

  const Hash& hash() const { return hash_; }
  const Hash& salt() const { return salt_; }

 private:
  std::array<std::uint8_t, 12> nextIV();

  Hash hash_{};
  Hash salt_{};
  util::gcmutil::AEAD key_;
  std::atomic<std::uint32_t> counter_{0};
};

}  // namespace velmora::socket
