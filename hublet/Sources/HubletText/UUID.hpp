// Random (version 4) UUIDs in their 36-character text form, from the
// kernel's random source. Safe on any thread.
#pragma once

#include <string>

namespace hublet {

enum class LetterCase { lower, upper };

// Throws std::runtime_error("no random bytes") when the kernel gives none.
std::string randomUUID(LetterCase letters = LetterCase::lower);

}  // namespace hublet
