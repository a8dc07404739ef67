#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::binary::token {

// WhatsApp's fixed token lists. Every entry stands at the index the server
// uses; index 0 of the single-byte list is the empty, never referenced entry.
extern const std::array<std::string_view, 236> SingleByteTokens;
extern const std::array<std::array<std::string_view, 256>, 4> DoubleByteTokens;

// Entries fixed by the WhatsApp service rather than by the protocol's words.
extern const std::string_view MediaHostToken;
extern const std::string_view FallbackMediaHostToken;
extern const std::string_view OneTimeCodeLinkToken;
extern const std::string_view OneTimeCodeCopyLinkToken;
extern const std::string_view WebServiceAccessKeyToken;

struct DoubleByteToken {
  std::uint8_t dictionary = 0;
  std::uint8_t index = 0;
};

// The single-byte index of a string; the empty string is never a token.
std::optional<std::uint8_t> IndexOfSingleToken(std::string_view text);
std::optional<DoubleByteToken> IndexOfDoubleByteToken(std::string_view text);
// The entry of a dictionary; throws velmora::Error outside the dictionaries.
std::string_view GetDoubleToken(int dictionary, int index);

}  // namespace velmora::binary::token
