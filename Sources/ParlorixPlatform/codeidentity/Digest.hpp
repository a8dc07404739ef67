// SHA-256 and hexadecimal text, the two encodings every manifest uses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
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
// nothing when a read fails or more than `largest` bytes come.
std::optional<Sha256> sha256OfDescriptor(
    int fd, std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());
// The digest of a regular file; nothing when it cannot be opened or read.
std::optional<Sha256> sha256OfFile(const std::filesystem::path& path);

// Opens for reading the regular file at a relative path inside the folder
// that the descriptor names. No component may be a symbolic link, "." or
// "..", and the open never waits, so a FIFO or device planted in the folder
// is refused rather than read. -1 when the path is not such a file.
int openRegularBeneath(int folder, std::string_view relative);
// The digest of such a file of at most `largest` bytes; nothing otherwise.
std::optional<Sha256> sha256Beneath(int folder, std::string_view relative, std::uint64_t largest);

// Reads from the descriptor to its end into `text`; false when a read fails
// or more than `largest` bytes come (the file may grow while it is read).
bool readBounded(int fd, std::uintmax_t largest, std::string& text);

// Non-empty text without control characters: fits on one manifest line.
bool isOneLineText(std::string_view text);
// A relative path of plain components (none empty, "." or "..") on one line,
// which stays inside the folder it is relative to.
bool isSealablePath(std::string_view path);

// Lower-case, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
// Nothing unless the text is an even number of hexadecimal digits.
std::optional<Bytes> fromHex(std::string_view text);

}  // namespace parlorix::platform
