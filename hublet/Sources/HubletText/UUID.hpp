// Random (version 4) UUIDs, from the kernel's random source: their sixteen
// bytes, for a caller that keeps them as a value of its own, or their
// 36-character text form. Safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace hublet {

enum class LetterCase { lower, upper };

// Both throw std::runtime_error("no random bytes") when the kernel gives
// none.
std::array<std::uint8_t, 16> randomUUIDBytes();
std::string randomUUID(LetterCase letters = LetterCase::lower);

}  // namespace hublet
