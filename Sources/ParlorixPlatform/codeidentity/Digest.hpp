// SHA-256 and hexadecimal text, the two encodings every manifest uses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlorix::platform {

using Bytes = std::vector<std::uint8_t>;
using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
// The digest of everything readable from the descriptor's current position;
// nothing when a read fails.
std::optional<Sha256> sha256OfDescriptor(int fd);
// The digest of a regular file; nothing when it cannot be opened or read.
std::optional<Sha256> sha256OfFile(const std::filesystem::path& path);

// Lower-case, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
// Nothing unless the text is an even number of hexadecimal digits.
std::optional<Bytes> fromHex(std::string_view text);

}  // namespace parlorix::platform
