#pragma once

#include <cstddef>
#include <span>

#include "velmora/binary/Node.hpp"

namespace velmora::binary {

// Inflated frames larger than this are refused: a frame is at most 16 MiB on
// the wire, and honest compressed frames stay far below this.
inline constexpr std::size_t DefaultMaxUnpackedSize = 64 * 1024 * 1024;

// Drops the frame's flag byte and, when its bit of value 2 is set, inflates
// the zlib stream behind it (at most maxSize bytes). Throws velmora::Error on
// an empty frame, a broken stream or an oversized result.
Bytes Unpack(std::span<const std::uint8_t> frame, std::size_t maxSize = DefaultMaxUnpackedSize);

// Decodes one node. Throws velmora::Error on malformed input, including bytes
// left over after the node ("%d leftover bytes after decoding").
Node Unmarshal(std::span<const std::uint8_t> data);

}  // namespace velmora::binary
