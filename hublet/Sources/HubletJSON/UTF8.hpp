// Byte-level UTF-8 helpers of the JSON reader and writer, also used by the
// bridge socket's line framing and the TOML walker so that all of them judge
// and write bytes alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hublet::detail {

// The length of the well-formed UTF-8 sequence that starts at p (1 to 4), or
// 0 when it is overlong, an encoded surrogate, above U+10FFFF, a stray
// continuation byte or cut short by end.
inline std::size_t utf8SequenceLength(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::ptrdiff_t i, std::uint8_t lo, std::uint8_t hi) {
    return end - p > i && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const std::uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const std::uint8_t lo = c == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The longest prefix of a maximal invalid sequence at p that a decoder treats
// as one error (at least 1 byte), so that one U+FFFD stands for it.
inline std::size_t utf8ErrorLength(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t c = p[0];
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (; n <= need && p + n < end; ++n) {
    if (p[n] < lo || p[n] > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

// Appends the code point in UTF-8.
template <class String>
inline void appendUTF8(String& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Skips bytes that a JSON string holds as they are: printable ASCII other
// than the double quote and the backslash. Stops at the first other byte or
// at end. Eight bytes at a time where it can.
inline const std::uint8_t* skipPlainASCII(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare below 0x20 also takes the bytes from 0x80 up.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      const std::uint64_t q = v ^ (ones * '"');
      const std::uint64_t b = v ^ (ones * '\\');
      // A byte is flagged when it is zero after the xor, below 0x20, or has
      // its high bit set. Borrows only spill into higher bytes, so the lowest
      // flag is exact.
      const std::uint64_t m =
          (((q - ones) & ~q) | ((b - ones) & ~b) | (v - ones * 0x20) | v) & highs;
      if (m != 0) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    const std::uint8_t c = *p;
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

}  // namespace hublet::detail
