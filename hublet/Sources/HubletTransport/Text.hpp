// UTF-8 helpers for text read off sockets and pipes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hublet {

// The bytes as well-formed UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);
// True when every character of the (well-formed) text has the Unicode
// White_Space property; true for the empty text.
bool isBlank(std::string_view text);
// The first `count` characters of well-formed UTF-8 text, never cutting one.
std::string prefixCharacters(const std::string& text, std::size_t count);

}  // namespace hublet
