/*
 * Stretches one app-state sync key into 160 bytes with a single HKDF-SHA256 call and cuts them
 * into five 32-byte subkeys.
 */
#include "velmora/appstate/Keys.hpp"

#include <algorithm>
#include <string_view>

#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora::appstate {

ExpandedAppStateKeys expandAppStateKeys(std::span<const std::uint8_t> keyData) {
  constexpr std::string_view info = "WhatsApp Mutation Keys";
  const Bytes expanded =
      util::hkdfutil::SHA256(keyData, std::nullopt,
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                             160);
  ExpandedAppStateKeys keys;
  // The order here decides which slice each key gets: Index takes bytes 0 to 31, ValueEncryption
  // 32 to 63, and so on up to PatchMAC with 128 to 159.
  Key32* parts[] = {&keys.Index, &keys.ValueEncryption, &keys.ValueMAC, &keys.SnapshotMAC,
                    &keys.PatchMAC};
  for (std::size_t i = 0; i < 5; ++i)
    std::copy_n(expanded.begin() + static_cast<std::ptrdiff_t>(i * 32), 32, parts[i]->begin());
  return keys;
}

}  // namespace velmora::appstate
