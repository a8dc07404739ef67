// Search folding: case, diacritics and character width, without a locale.
// The same folding fills the stored folded texts and the search patterns, so
// it must never depend on the machine's settings.
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string_view>
#include <unordered_map>

#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreFold.hpp"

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

namespace fold {

std::string whole(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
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

}  // namespace fold

namespace {

// Pieces longer than this are folded but not kept.
constexpr std::size_t maxPieceBytes = 64;

// The folded pieces already seen on this thread: texts repeat the same few
// accented words and emoji, so most pieces are folded by ICU only once.
class PieceMemo {
 public:
  const std::string& folded(std::string_view piece) {
    if (auto found = memo_.find(piece); found != memo_.end()) return found->second;
    // Bounded: a flood of distinct pieces starts the memo over.
    if (memo_.size() >= maxPieces) memo_.clear();
    return memo_.emplace(std::string(piece), fold::whole(piece)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view piece) const {
      return std::hash<std::string_view>{}(piece);
    }
  };
  static constexpr std::size_t maxPieces = 4096;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> memo_;
};

// Folds a text with characters beyond ASCII piece by piece. A piece starts
// at an ASCII character (or the text's start) and runs up to the next ASCII
// one. Every step of the fold leaves such a boundary in place: an ASCII
// character has no decomposition, no width form and no mark, its case
// folding is its own, and it is never the second of a canonical pair, so
// nothing composes or reorders across it. Plain ASCII pieces only lower
// A-Z; the others go through ICU, once per distinct piece.
std::string foldPieces(std::string_view text) {
  thread_local PieceMemo memo;
  std::string folded;
  folded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t end = i + 1;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
      ++end;
    if (end == i + 1 && c < 0x80) {
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else if (end - i <= maxPieceBytes) {
      folded += memo.folded(text.substr(i, end - i));
    } else {
      // A long run (a text in another script) is folded as it is, and not kept.
      folded += fold::whole(text.substr(i, end - i));
    }
    i = end;
  }
  return folded;
}

}  // namespace

namespace {

void lowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string foldText(std::string_view text) {
  if (isAscii(text)) {
    std::string folded(text);
    lowerAscii(folded);
    return folded;
  }
  return foldPieces(text);
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* data = sqlite3_value_text(arguments[0]);
  const int size = sqlite3_value_bytes(arguments[0]);
  if (data == nullptr || size == 0) {
    sqlite3_result_null(context);
    return;
  }
  try {
    auto folded = foldText(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  }
}

// What LIKE compares of a text: up to its first NUL, ASCII letters in
// either case alike.
std::string_view likeCompared(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text holds the needle with ASCII letters in either case alike.
bool holdsLowered(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const char first = lowered(needle.front());
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (lowered(text[at]) != first) continue;
    std::size_t matched = 1;
    while (matched < needle.size() && lowered(text[at + matched]) == lowered(needle[matched]))
      ++matched;
    if (matched == needle.size()) return true;
  }
  return false;
}

// Whether the text's fold holds the needle, as `parlorix_fold(text) LIKE`
// the needle's contains-pattern says, without handing each fold to SQLite
// and matching it against a pattern.
void holdsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* data = sqlite3_value_text(arguments[0]);
  const int size = sqlite3_value_bytes(arguments[0]);
  const auto* needleData = sqlite3_value_text(arguments[1]);
  if (data == nullptr || size == 0 || needleData == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  try {
    const std::string_view text(reinterpret_cast<const char*>(data),
                                static_cast<std::size_t>(size));
    const auto needle =
        likeCompared(std::string_view(reinterpret_cast<const char*>(needleData),
                                      static_cast<std::size_t>(sqlite3_value_bytes(arguments[1]))));
    // The fold of an ASCII text is its lower case, which the comparison
    // makes as it goes: no fold is made (a walk asks this of every row it
    // reads by its text).
    if (isAscii(text)) {
      sqlite3_result_int(context, holdsLowered(likeCompared(text), needle) ? 1 : 0);
      return;
    }
    const auto folded = foldText(text);
    sqlite3_result_int(context, holdsLowered(likeCompared(folded), needle) ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  }
}

}  // namespace

std::optional<std::string> Store::fold(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return foldText(*text);
}

namespace fold {

void addFunction(sqlite3* connection) {
  // Deterministic, so that SQLite may fold a row's text once per statement
  // step; innocuous, as it reads nothing but its argument.
  sqlite3_create_function_v2(connection, "parlorix_fold", 1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             &foldFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(connection, "parlorix_holds", 2,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             &holdsFunction, nullptr, nullptr, nullptr);
}

}  // namespace fold

}  // namespace parlorix
