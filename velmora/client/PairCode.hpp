// Linking by a code the person types on the phone: the code wraps both
// sides' ephemeral keys, and the ADV secret is derived from the exchange
// instead of being shown.
#pragma once

#include <string>
#include <tuple>

#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora {

inline constexpr std::string_view linkingBase32 = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";
inline constexpr int LinkingCodeIterations = 131072;
inline constexpr std::size_t WrappedEphemeralLength = 80;

struct PhoneLinkingCache {
  types::JID jid;
  util::keys::KeyPair keyPair;
  std::string linkingCode;
  std::string pairingRef;
};

// Five bytes in the linking alphabet: eight characters, no padding.
std::string linkingBase32Encode(std::span<const std::uint8_t, 5> bytes);
// "ABCDEFGH" shown as "ABCD-EFGH".
std::string formatLinkingCode(const std::string& code);
// The AES-256-CTR key that wraps an ephemeral key under the code.
socket::Bytes linkingCodeKey(const std::string& code, std::span<const std::uint8_t> salt);
// AES-256-CTR (the same call wraps and unwraps).
socket::Bytes aesCTR(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> data);
// The ephemeral key pair, its 80-byte wrapped public key and the code.
std::tuple<util::keys::KeyPair, socket::Bytes, std::string> generateCompanionEphemeralKey();

}  // namespace velmora
