/*
 * Reads dotted version texts into lists of 64-bit numbers, orders those lists, and tells whether a
 * folder sits where it cannot be replaced. Parsing trims the text first and yields nothing at the
 * first piece that is not a plain number, so a version that exists has at least one component and
 * no negative one. The comparison relies on that and pads the shorter list with zeros.
 */
#include "Renovo/AppVersion.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>

namespace renovo {

namespace {

// The length of a white-space or line-break character at the start of the
// text, or 0.
std::size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view prefix) { return s.starts_with(prefix); };
  if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
  if (starts("\xe1\x9a\x80") || starts("\xe3\x80\x80") || starts("\xe2\x81\x9f")) return 3;
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80) {
    // The third byte selects U+2000 to U+200A, the line and paragraph separators U+2028 and
    // U+2029, or U+202F.
    unsigned char d = static_cast<unsigned char>(s[2]);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  return 0;
}

// The length of a white-space character ending the text, or 0.
std::size_t spaceBefore(std::string_view s) {
  // A suffix counts only when one space character fills it exactly. A last byte 0xa0 that belongs
  // to some other character therefore stays, because spaceAt() finds nothing in that byte alone.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (std::size_t n = spaceAt(text))
    text.remove_prefix(n);
  while (std::size_t n = spaceBefore(text))
    text.remove_suffix(n);
  return text;
}

// "1.2.0" gives {1, 2, 0}. An empty piece refuses the whole text, so "1..2", ".1" and "1." yield
// nothing: after the last dot of "1." the loop runs once more on an empty rest.
std::optional<AppVersion> AppVersion::parse(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::int64_t> components;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::int64_t value = 0;
    // Read with the sign so that the most negative value's digits do not
    // overflow; any negative value other than zero is refused anyway.
    std::string signedText;
    if (negative) signedText += '-';
    signedText += digits;
    auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A value beyond 64 bits comes back as an error from from_chars, not as a wrapped number. "-0"
    // passes as 0, while "-1" is refused.
    if (error != std::errc() || end != signedText.data() + signedText.size() || value < 0)
      return std::nullopt;
    components.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return AppVersion(std::move(components));
}

std::string AppVersion::description() const {
  std::string out;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(components_[i]);
  }
  return out;
}

// Components compare as numbers, so 1.10 is above 1.9, and 1.2 equals 1.2.0 because the missing
// third component reads as 0.
int AppVersion::compare(const AppVersion& a, const AppVersion& b) {
  std::size_t n = std::max(a.components_.size(), b.components_.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < a.components_.size() ? a.components_[i] : 0;
    std::int64_t y = i < b.components_.size() ? b.components_[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool RunLocation::isUnsuitable(const std::filesystem::path& bundle) {
  if (bundle.string().find("/AppTranslocation/") != std::string::npos) return true;
  struct statvfs info {};
  if (::statvfs(bundle.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace renovo
