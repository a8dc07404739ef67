// Base64 (RFC 4648) in its standard and URL-safe alphabets, padded or not:
// the one coder of the project, under both the application's records and the
// WhatsApp client's wire fields. Plain functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hublet::base64 {

enum class Alphabet { standard, url };

struct Form {
  Alphabet alphabet = Alphabet::standard;
  // A padded form closes its last group with '='; an unpadded one refuses '='.
  bool padded = true;
  // Whether the unused low bits of the last character must be zero, so that
  // each byte string has exactly one text. Records our own encoder wrote
  // are always canonical; some readers accept the loose form as well.
  bool canonical = true;
};

std::string encode(std::span<const std::uint8_t> bytes, Form form = {});

// The bytes, or the offset of the first input byte at which the text stops
// being valid in that form (a wrong length is reported at the start of its
// incomplete group).
struct Decoded {
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> badByte;
};
Decoded decode(std::string_view text, Form form = {});

}  // namespace hublet::base64
