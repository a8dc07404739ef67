// Cutting and reading texts the way a person sees characters: by grapheme
// cluster, so an emoji or a letter with its accents is never split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlorix {

// Characters (grapheme clusters) in a UTF-8 text.
std::size_t characterCount(std::string_view text);
// The text when it has at most `limit` characters; else its first
// `limit - 1` characters and "…".
std::string truncated(std::string_view text, std::size_t limit);
// The initials of a name: the first character, upper-cased, of each of the
// first two words (letters and numbers; everything else separates words),
// or "·" when there is no word.
std::string initials(std::string_view name);
// "&" doubled, so a menu shows it instead of making a mnemonic.
std::string menuTitle(std::string_view title);

}  // namespace parlorix
