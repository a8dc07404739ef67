#include "velmora/util/Base64.hpp"

#include "HubletText/Base64.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::util {

namespace {

hublet::base64::Form formOf(Base64Alphabet alphabet, bool padded) {
  return {alphabet == Base64Alphabet::Standard ? hublet::base64::Alphabet::standard
                                               : hublet::base64::Alphabet::url,
          padded, true};
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                         bool padded) {
  return hublet::base64::encode(bytes, formOf(alphabet, padded));
}

std::vector<std::uint8_t> base64Decode(std::string_view text, Base64Alphabet alphabet,
                                       bool padded) {
  auto decoded = hublet::base64::decode(text, formOf(alphabet, padded));
  if (decoded.badByte)
    throw Error(format("illegal base64 data at input byte %d", *decoded.badByte));
  return std::move(decoded.bytes);
}

}  // namespace velmora::util
