/*
 * Changes a hash in place by running one word loop twice, first over the strings to take out and
 * then over those to add, so replacing an entry needs no rehash of the others.
 */
#include "velmora/appstate/lthash/LTHash.hpp"

#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora::appstate::lthash {

void LTHash::SubtractThenAddInPlace(std::span<std::uint8_t> base,
                                    const std::vector<Bytes>& subtract,
                                    const std::vector<Bytes>& add) const {
  multipleOp(base, subtract, true);
  multipleOp(base, add, false);
}

void LTHash::multipleOp(std::span<std::uint8_t> base, const std::vector<Bytes>& input,
                        bool subtract) const {
  const std::span<const std::uint8_t> info(reinterpret_cast<const std::uint8_t*>(Info.data()),
                                           Info.size());
  for (const auto& item : input) {
    const Bytes expanded = util::hkdfutil::SHA256(item, std::nullopt, info, Size);
    for (std::size_t i = 0; i + 1 < base.size() && i + 1 < expanded.size(); i += 2) {
      const auto x = static_cast<std::uint16_t>(base[i] | (base[i + 1] << 8));
      const auto y = static_cast<std::uint16_t>(expanded[i] | (expanded[i + 1] << 8));
      // x - y is computed as int and may be negative; the cast reduces it modulo 65536. So 1 - 2
      // gives 65535, and adding 2 again gives back 1.
      const auto sum = static_cast<std::uint16_t>(subtract ? x - y : x + y);
      base[i] = static_cast<std::uint8_t>(sum & 0xFF);
      base[i + 1] = static_cast<std::uint8_t>(sum >> 8);
    }
  }
}

}  // namespace velmora::appstate::lthash
