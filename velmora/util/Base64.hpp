#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::util {

enum class Base64Alphabet { Standard, URL };

// Padded when `padded`; decoding of a padded form requires correct padding,
// decoding of an unpadded form refuses '='. Throws velmora::Error
// ("illegal base64 data at input byte %d") on anything else.
std::string base64Encode(std::span<const std::uint8_t> bytes,
                         Base64Alphabet alphabet = Base64Alphabet::Standard, bool padded = true);
std::vector<std::uint8_t> base64Decode(std::string_view text,
                                       Base64Alphabet alphabet = Base64Alphabet::Standard,
                                       bool padded = true);

}  // namespace velmora::util
