/*
 * Trims, counts and cuts UTF-8 text by what a reader sees as one character. Trimming walks code
 * points in place, while counting and cutting go through ICU's break iterator unless the text is
 * simple ASCII. If no iterator can be made, they fall back to a coarser answer instead of failing.
 */
#include "ParlorixEngine/AgentText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace parlorix::AgentText {

namespace {

// Uses the root locale, so results don't depend on the computer's language. The iterator keeps
// referring to the text, which must outlive it; null means ICU failed.
std::unique_ptr<icu::BreakIterator> graphemes(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  iterator->setText(text);
  return iterator;
}

// Text of ASCII alone without a CR: there every byte is a character of its
// own (among ASCII only CR LF make one character), so no break iterator is
// needed, whose making costs far more than the count.
bool plainASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

}  // namespace

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < size) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, size, c);
    // A negative c marks malformed UTF-8, which counts as content and ends the trimming.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = size;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    // Bounded by start, so the walk back can't pass the front cut: for " hi " start is 1, end goes
    // from 4 to 3, and "hi" remains.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::size_t length(std::string_view text) {
  if (plainASCII(text)) return text.size();
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  auto iterator = graphemes(unicode);
  // Counts code points instead, so an e followed by a combining accent gives 2 here but 1 through
  // the iterator.
  if (!iterator) return static_cast<std::size_t>(unicode.countChar32());
  std::size_t count = 0;
  iterator->first();
  while (iterator->next() != icu::BreakIterator::DONE)
    ++count;
  return count;
}

std::string prefix(std::string_view text, std::size_t count) {
  if (plainASCII(text)) return std::string(text.substr(0, count));
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  auto iterator = graphemes(unicode);
  if (!iterator) return std::string(text);
  // Holds the last boundary reached, in UTF-16 units, which is why the cut is made in unicode and
  // not in text. For "abé" and a count of 2 it goes 0, 1, 2 and gives "ab".
  std::int32_t end = iterator->first();
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) return std::string(text);
    end = next;
  }
  if (end >= unicode.length()) return std::string(text);
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace parlorix::AgentText
