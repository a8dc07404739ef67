#pragma once

#include <cstddef>
#include <cstdint>

// The tag bytes of the binary node form.
namespace velmora::binary::tag {

inline constexpr std::uint8_t ListEmpty = 0;
inline constexpr std::uint8_t Dictionary0 = 236;
inline constexpr std::uint8_t Dictionary3 = 239;
inline constexpr std::uint8_t InteropJID = 245;
inline constexpr std::uint8_t FBJID = 246;
inline constexpr std::uint8_t ADJID = 247;
inline constexpr std::uint8_t List8 = 248;
inline constexpr std::uint8_t List16 = 249;
inline constexpr std::uint8_t JIDPair = 250;
inline constexpr std::uint8_t Hex8 = 251;
inline constexpr std::uint8_t Binary8 = 252;
inline constexpr std::uint8_t Binary20 = 253;
inline constexpr std::uint8_t Binary32 = 254;
inline constexpr std::uint8_t Nibble8 = 255;

inline constexpr std::size_t PackedMax = 127;

}  // namespace velmora::binary::tag
