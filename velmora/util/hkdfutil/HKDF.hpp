#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::util::hkdfutil {

// HKDF-SHA256 (RFC 5869) giving exactly `length` bytes. Without a salt the
// standard's default (a block of zeros) applies. It cannot fail for the
// lengths a byte can hold, so a failure of the library aborts.
std::vector<std::uint8_t> SHA256(std::span<const std::uint8_t> key,
                                 std::optional<std::span<const std::uint8_t>> salt,
                                 std::span<const std::uint8_t> info, std::uint8_t length);

}  // namespace velmora::util::hkdfutil
