// AES-CBC with PKCS#7 padding for media files and app-state values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::util::cbcutil {

using Bytes = std::vector<std::uint8_t>;

// Decrypts the ciphertext in its own buffer and returns it shortened to the
// plaintext. The padding length is checked against the size but the padding
// bytes themselves are not, as peers' encoders are not strict about them.
Bytes Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              Bytes ciphertext);

// Pads and encrypts. Without an IV a random one is made and put in front of
// the ciphertext. The result has room for a 10-byte MAC to be appended.
Bytes Encrypt(std::span<const std::uint8_t> key, std::optional<std::span<const std::uint8_t>> iv,
              std::span<const std::uint8_t> plaintext);

}  // namespace velmora::util::cbcutil
