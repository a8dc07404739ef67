/*
 * Converts between bytes and Base64 text by moving 24 bits at a time when encoding and through a
 * small bit buffer when decoding. The form passed in selects the alphabet, the padding and how
 * strict decoding is. Decoding stops at the first fault and returns its offset without the bytes
 * decoded so far.
 */
#include "HubletText/Base64.hpp"

namespace hublet::base64 {

namespace {

const char* letters(Alphabet alphabet) {
  return alphabet == Alphabet::standard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// Gives 0 to 63, or -1 for a character outside the chosen alphabet.
int valueOf(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (alphabet == Alphabet::standard) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return -1;
}

Decoded bad(std::size_t at) {
  return Decoded{{}, at};
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes, Form form) {
  const char* table = letters(form.alphabet);
  std::string out;
  // Four characters for each group of three bytes, rounded up: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two give three; the missing low bits are zero.
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    if (rest == 2) out += table[(v >> 6) & 63];
    if (form.padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Decoded decode(std::string_view text, Form form) {
  std::size_t length = text.size();
  if (form.padded) {
    // Six characters report offset 4, the start of the incomplete group.
    if (length % 4 != 0) return bad(length - length % 4);
    std::size_t pads = 0;
    while (pads < 2 && length > 0 && text[length - 1] == '=') {
      --length;
      ++pads;
    }
  } else if (length % 4 == 1) {
    return bad(length - 1);
  }
  Decoded out;
  out.bytes.reserve(length * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // '=' is not in either alphabet, so padding anywhere but at the end of
    // a padded text stops here.
    const int v = valueOf(text[i], form.alphabet);
    if (v < 0) return bad(i);
    // Old bits fall off the top of the 32-bit buffer; at most the lowest 14 still matter.
    buffer = buffer << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  // For "QR==" the values 16 and 17 make 1041. Its upper bits give 65, 'A', and the four left over
  // are 0001, so the strict form refuses offset 1.
  if (form.canonical && bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return bad(length - 1);
  return out;
}

}  // namespace hublet::base64
