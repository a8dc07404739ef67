#include "ParlorixCore/Redactor.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>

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

// Whether the text holds a decimal digit of any script (what \d matches).
// Every pattern that hides anything needs one, so a text without them
// stays as it is; most texts have none, and the patterns are costly.
bool holdsDigit(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    if (bytes[at] < 0x80) {
      if (bytes[at] >= '0' && bytes[at] <= '9') return true;
      ++at;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) return true;
  }
  return false;
}

}  // namespace

Result hideCodes(std::string_view text) {
  if (!holdsDigit(text)) return {std::string(text), false};
  std::string first = cardSecurityCode().replaceAll(text, "$1[code hidden]");
  std::string final =
      codeWording().search(first) ? digitRun().replaceAll(first, codeHidden) : std::move(first);
  bool changed = final != text;
  return {std::move(final), changed};
}

}  // namespace parlorix::Redactor
