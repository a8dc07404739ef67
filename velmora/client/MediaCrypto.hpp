// The media encryption format: the key expansion of a media key, hashes,
// the truncated MAC and the streaming sidecar of videos.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/MediaTypes.hpp"

namespace velmora {

inline constexpr std::size_t MediaMACLength = 10;

// The 112 bytes a media key expands to for its class, cut in order.
struct MediaKeys {
  binary::Bytes iv;         // 16
  binary::Bytes cipherKey;  // 32, AES-256-CBC
  binary::Bytes macKey;     // 32, HMAC-SHA256
  binary::Bytes refKey;     // 32, unused by transfers
};
MediaKeys getMediaKeys(std::span<const std::uint8_t> mediaKey, const MediaType& type);

binary::Bytes sha256(std::span<const std::uint8_t> data);

class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  void update(std::span<const std::uint8_t> data);
  binary::Bytes final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA256 over the pieces in order.
binary::Bytes hmacSHA256(std::span<const std::uint8_t> key,
                         std::initializer_list<std::span<const std::uint8_t>> pieces);

// Whether mac is the first 10 bytes of the HMAC over IV then ciphertext;
// every byte is compared, whatever the first difference.
bool validMediaMAC(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext,
                   std::span<const std::uint8_t> macKey, std::span<const std::uint8_t> mac);

// One 10-byte entry per 64 KiB window of the uploaded bytes, each window
// prefixed by the 16 bytes before it (the IV for the first).
binary::Bytes makeStreamingSidecar(std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> macKey,
                                   std::span<const std::uint8_t> uploaded);

}  // namespace velmora
