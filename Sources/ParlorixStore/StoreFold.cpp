// Search folding: case, diacritics and character width, without a locale.
// The same folding fills the stored folded texts and the search patterns, so
// it must never depend on the machine's settings.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU has no NFD data");
  return *normalizer;
}

const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU has no NFC data");
  return *normalizer;
}

const icu::Normalizer2& nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU has no NFKD data");
  return *normalizer;
}

bool changesWidth(UChar32 c) {
  auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
  return type == U_DT_WIDE || type == U_DT_NARROW;
}

// Full-width and half-width forms become their ordinary forms. Only the
// characters Unicode marks <wide> or <narrow> change: a general transliterator
// between widths would also turn ordinary katakana into half-width ones.
// Runs of unchanged characters are copied whole, and a text without such
// forms (nearly every one) is left as it is.
void foldWidth(icu::UnicodeString& text) {
  int32_t first = 0;
  while (first < text.length() && !changesWidth(text.char32At(first)))
    first += U16_LENGTH(text.char32At(first));
  if (first == text.length()) return;
  const icu::Normalizer2& compatibility = nfkd();
  icu::UnicodeString result(text, 0, first);
  int32_t kept = first;  // start of the run of characters kept as they are
  for (int32_t i = first; i < text.length();) {
    UChar32 c = text.char32At(i);
    int32_t next = i + U16_LENGTH(c);
    icu::UnicodeString mapped;
    if (changesWidth(c) && compatibility.getRawDecomposition(c, mapped)) {
      result.append(text, kept, i - kept);
      result.append(mapped);
      kept = next;
    }
    i = next;
  }
  result.append(text, kept, text.length() - kept);
  text = std::move(result);
}

// Removes the non-spacing marks of a decomposed text: the accents of Latin,
// Greek and Cyrillic letters and other scripts' combining signs. Runs
// without marks are copied whole.
void stripMarks(icu::UnicodeString& text) {
  icu::UnicodeString result;
  int32_t kept = 0;
  bool any = false;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    int32_t next = i + U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) {
      result.append(text, kept, i - kept);
      kept = next;
      any = true;
    }
    i = next;
  }
  if (!any) return;
  result.append(text, kept, text.length() - kept);
  text = std::move(result);
}

// Normalizing an already normalized text gives it back unchanged; checking
// first spares the copy.
void normalize(const icu::Normalizer2& form, icu::UnicodeString& text, UErrorCode& status) {
  if (form.isNormalized(text, status) || U_FAILURE(status)) return;
  text = form.normalize(text, status);
}

}  // namespace

std::optional<std::string> Store::fold(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  if (isAscii(*text)) {
    std::string folded = *text;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(*text);
  foldWidth(value);
  normalize(nfd(), value, status);
  value.foldCase(U_FOLD_CASE_DEFAULT);
  // Case folding can produce new composed letters and marks (İ gives i and
  // a dot above); decompose once more before the marks go.
  normalize(nfd(), value, status);
  stripMarks(value);
  normalize(nfc(), value, status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  std::string folded;
  value.toUTF8String(folded);
  return folded;
}

}  // namespace parlorix
