#include "ParlorixCore/Redactor.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ParlorixCore/Regex.hpp"

namespace parlorix::Redactor {

namespace {

// The patterns are fixed; one that does not compile is a build fault.
Regex compiled(std::string_view pattern, bool caseInsensitive) {
  auto regex = Regex::compile(pattern, caseInsensitive);
  if (!regex) std::abort();
  return *regex;
}

const Regex& cardSecurityCode() {
  static const Regex regex =
      compiled(R"((?i)(\b(?:cvv2?|cvc2?|csc|security code)\b\D{0,12})\d{3,4}(?!\d))", false);
  return regex;
}

const Regex& codeWording() {
  static const Regex regex = compiled(
      "\\b(codes?|c[o\u00F3]digos?|otp|pin|passcode|password|mot de passe|contrase[\u00F1n]a|clave|"
      "verif\\w*|v[\u00E9e]rif\\w*|authori[sz]\\w*|autori[sz]\\w*|tokens?|2fa|one[- ]time|"
      "sicherheitscode|best[a\u00E4]tigungscode)\\b",
      true);
  return regex;
}

const Regex& digitRun() {
  static const Regex regex =
      compiled(R"((?<![\d.,:/-])(?:\d{4,8}|\d{2,4}[ -]\d{2,4})(?![\d]|[.,:/-]\d))", false);
  return regex;
}

// What the digits of a text leave the patterns to find. Every pattern that
// hides anything needs a run of digits (what \d matches, of any script): a
// card's code three in a row, a code four, or two and two joined by one
// space or hyphen. Most texts have none, or only shorter ones, and the
// patterns are costly. A text that is not well-formed UTF-8 and holds a
// digit goes through them all, as before: they read it with its faults
// replaced.
struct Digits {
  bool securityCode = false;
  bool code = false;
};

Digits digitsOf(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  Digits digits;
  bool any = false;
  bool malformed = false;
  int run = 0;     // digits just read
  int joined = 0;  // the run before the space or hyphen that precedes this one
  for (std::int32_t at = 0; at < length && !(digits.securityCode && digits.code);) {
    // Between runs, ASCII that is not a digit changes nothing of the above
    // (after a non-digit, `joined` stays 0 when `run` was 0): most of every
    // text, and every message an agent is shown passes through here.
    if (run == 0 && joined == 0) {
      for (;;) {
        // Eight bytes at a time while none is a digit or above ASCII: for a
        // byte below 0x80, adding 0x50 sets its top bit from '0' up and
        // adding 0x46 from ':' up, without carrying into the next byte.
        constexpr std::uint64_t top = 0x8080808080808080;
        while (at + 8 <= length) {
          std::uint64_t word;
          std::memcpy(&word, bytes + at, sizeof word);
          if ((word & top) != 0 ||
              ((word + 0x5050505050505050) & ~(word + 0x4646464646464646) & top) != 0) {
            break;
          }
          at += 8;
        }
        while (at < length && bytes[at] < 0x80 && (bytes[at] < '0' || bytes[at] > '9'))
          ++at;
        // A well-formed pair of bytes below U+0660, where the first digits
        // beyond ASCII are (the accented Latin letters, Greek, Cyrillic,
        // Hebrew), is no digit either: texts in most languages are mostly
        // these and ASCII.
        if (at + 1 < length && bytes[at] >= 0xC2 && bytes[at] <= 0xD8 &&
            (bytes[at + 1] & 0xC0) == 0x80) {
          at += 2;
          continue;
        }
        break;
      }
      if (at == length) break;
    }
    UChar32 c = bytes[at];
    if (c < 0x80) {
      ++at;
    } else {
      U8_NEXT(bytes, at, length, c);
      malformed = malformed || c < 0;
    }
    bool digit = c < 0      ? false
                 : c < 0x80 ? c >= '0' && c <= '9'
                            : u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
    if (!digit) {
      joined = c == ' ' || c == '-' ? run : 0;
      run = 0;
      continue;
    }
    any = true;
    ++run;
    digits.securityCode = digits.securityCode || run >= 3;
    digits.code = digits.code || run >= 4 || (run >= 2 && joined >= 2);
  }
  if (malformed && any) return Digits{true, true};
  return digits;
}

// The text with the codes its digits show hidden.
Result hidden(std::string_view text, const Digits& digits) {
  std::string first = digits.securityCode ? cardSecurityCode().replaceAll(text, "$1[code hidden]")
                                          : std::string(text);
  // Hiding a card's code leaves no run of digits the text did not have.
  std::string final = digits.code && codeWording().search(first)
                          ? digitRun().replaceAll(first, codeHidden)
                          : std::move(first);
  bool changed = final != text;
  return {std::move(final), changed};
}

}  // namespace

Result hideCodes(std::string&& text) {
  auto digits = digitsOf(text);
  if (!digits.securityCode && !digits.code) return {std::move(text), false};
  return hidden(text, digits);
}

std::optional<std::string> hiddenCodes(std::string_view text) {
  auto digits = digitsOf(text);
  if (!digits.securityCode && !digits.code) return std::nullopt;
  auto result = hidden(text, digits);
  if (!result.changed) return std::nullopt;
  return std::move(result.text);
}

Result hideCodes(std::string_view text) {
  return hideCodes(std::string(text));
}

}  // namespace parlorix::Redactor
