/*
 * Checks and walks UTF-8 by hand. decodeUTF8Lossy and isBlank both step through the bytes with one
 * decoder, which reports either a sequence's length or how many bytes to skip; prefixCharacters
 * only looks for continuation bytes and so relies on its input being well formed already.
 */
#include "HubletTransport/Text.hpp"

#include <cstdint>

namespace hublet {

namespace {

// Length of the well-formed sequence at p, or 0; `bad` is how many bytes one
// U+FFFD replaces (the maximal valid prefix, at least one).
std::size_t sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad,
                     std::uint32_t& cp) {
  unsigned char lead = p[0];
  bad = 1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length;
  // Only the second byte has a narrower range for some leads: E0 and F0 exclude overlong forms, ED
  // excludes surrogates and F4 excludes values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i >= end) return 0;
    unsigned char byte = p[i];
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    cp = (cp << 6) | (byte & 0x3F);
    // Counts the bytes accepted so far: in E2 82 41 the 41 fails with bad at 2, so one U+FFFD
    // covers E2 82 and 41 is decoded afresh.
    bad = i + 1;
  }
  return length;
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t bad;
    std::uint32_t cp;
    std::size_t length = sequence(p, end, bad, cp);
    if (length) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += "\xEF\xBF\xBD";
      p += bad;
    }
  }
  return out;
}

bool isBlank(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  auto end = p + text.size();
  while (p < end) {
    std::size_t bad;
    std::uint32_t cp;
    std::size_t length = sequence(p, end, bad, cp);
    if (!length) return false;
    p += length;
    bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                 cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                 cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
  }
  return true;
}

std::string prefixCharacters(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    // Takes one lead byte, then its continuation bytes (10xxxxxx), so C3 A9 moves the position by
    // two for one character.
    do {
      ++at;
    } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return text.substr(0, at);
}

}  // namespace hublet
