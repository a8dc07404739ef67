/*
 * Measures, cuts and abbreviates UTF-8 text by converting it to UTF-16 and listing where each
 * character begins. The list also holds the end offset, so neighbouring marks enclose one
 * character and there is one mark more than there are characters.
 */
#include "ParlorixUI/model/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace parlorix {

namespace {

// Offsets (in UTF-16 units of `text`) where characters begin, and the end.
std::vector<std::int32_t> boundaries(const icu::UnicodeString& text) {
  std::vector<std::int32_t> marks;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the marks fall on code points instead: surrogate pairs stay whole,
  // but a letter and its combining accent count as two.
  if (U_FAILURE(status) || !it) {
    for (std::int32_t i = 0; i <= text.length(); i = text.moveIndex32(i, 1)) {
      marks.push_back(i);
      // moveIndex32 stays at the end once it is there, so without this break the loop would never
      // finish.
      if (i == text.length()) break;
    }
    return marks;
  }
  it->setText(text);
  for (std::int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next())
    marks.push_back(at);
  return marks;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool wordScalar(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  auto marks = boundaries(unicode);
  // "ab" has the marks 0, 1 and 2, hence two characters; empty text has the single mark 0, hence
  // none.
  return marks.empty() ? 0 : marks.size() - 1;
}

std::string truncated(std::string_view text, std::size_t limit) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  auto marks = boundaries(unicode);
  std::size_t count = marks.empty() ? 0 : marks.size() - 1;
  if (count <= limit) return std::string(text);
  if (limit == 0) return "";
  // The ellipsis takes one place of the limit: "abcdef" with limit 4 is cut at marks[3] and
  // becomes "abc…".
  icu::UnicodeString head(unicode, 0, marks[limit - 1]);
  return utf8(head) + "…";
}

std::string initials(std::string_view name) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
  auto marks = boundaries(unicode);
  std::string out;
  int words = 0;
  bool inWord = false;
  for (std::size_t i = 0; i + 1 < marks.size() && words < 2; ++i) {
    // A character counts by its first scalar.
    bool part = wordScalar(unicode.char32At(marks[i]));
    // Only the step from a separator into a word adds a letter, so "anna-lee smith" gives "AL" and
    // the loop stops before "smith". Upper-casing can lengthen the result, as "ß" becomes "SS".
    if (part && !inWord) {
      icu::UnicodeString character(unicode, marks[i], marks[i + 1] - marks[i]);
      character.toUpper(icu::Locale::getRoot());
      out += utf8(character);
      ++words;
    }
    inWord = part;
  }
  return words == 0 ? "·" : out;
}

std::string menuTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  // Going byte by byte cannot split a character, since in UTF-8 the byte for "&" never occurs
  // inside a longer sequence.
  for (char c : title) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace parlorix
