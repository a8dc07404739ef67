// Linking by a passkey assertion: the server asks for it, the phone's
// ephemeral identity then keys the transfer of this companion's keys, and a
// confirmation code lets the person compare both screens.
#pragma once

#include "velmora/binary/Node.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/types/Newsletter.hpp"
#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "waCompanionReg/WACompanionReg.pb.h"

namespace velmora {

struct PasskeyLinkingCache {
  util::keys::KeyPair keyPair;
  socket::Bytes companionNonce;
  std::string pairingRef;
  WACompanionReg::DeviceProps::PlatformType deviceType = WACompanionReg::DeviceProps::UNKNOWN;
  socket::Bytes encryptionKey;
};

// Derived from the ADV secret a passkey prologue replaces, for the handoff
// to the phone; kept in memory only, with the time it was derived.
struct PasskeyHandoffKey {
  socket::Bytes key;
  Time derivedAt;
};

// HKDF-SHA256 of the ADV secret, no salt, info "shortcake-passkey-handoff-v1",
// 32 bytes.
socket::Bytes passkeyHandoffKey(std::span<const std::uint8_t> advSecret);

types::WebAuthnPublicKey parsePasskeyNotification(const binary::Node& node);
WACompanionReg::PrimaryEphemeralIdentity parsePasskeyContinuationNotification(
    const binary::Node& node);
// "ABCD-EFGH" from the companion nonce and the phone's key and nonce.
std::string passkeyConfirmationCode(std::span<const std::uint8_t> companionNonce,
                                    const std::string& phonePublicKey,
                                    const std::string& phoneNonce);

}  // namespace velmora
