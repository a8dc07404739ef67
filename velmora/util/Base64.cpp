#include "velmora/util/Base64.hpp"

#include "velmora/util/Error.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::util {

namespace {

const char* letters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

int valueOf(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (alphabet == Base64Alphabet::Standard) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return -1;
}

Error illegal(std::size_t at) {
  return Error(format("illegal base64 data at input byte %d", at));
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                         bool padded) {
  const char* table = letters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    if (rest == 2) out += table[(v >> 6) & 63];
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text, Base64Alphabet alphabet,
                                       bool padded) {
  std::size_t length = text.size();
  if (padded) {
    if (length % 4 != 0) throw illegal(length - length % 4);
    std::size_t pads = 0;
    while (pads < 2 && length > 0 && text[length - 1] == '=') {
      --length;
      ++pads;
    }
  } else if (length % 4 == 1) {
    throw illegal(length - 1);
  }
  std::vector<std::uint8_t> out;
  out.reserve(length * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    int v = valueOf(text[i], alphabet);
    if (v < 0) throw illegal(i);
    buffer = buffer << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  // Leftover bits must be zero, as a strict decoder demands.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) throw illegal(length - 1);
  return out;
}

}  // namespace velmora::util
