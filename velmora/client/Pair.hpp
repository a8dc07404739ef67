// Linking this computer as a companion device: the ADV identity checks of a
// pairing, the errors a pairing reports, and the helpers the QR, phone-code
// and passkey ways share.
#pragma once

#include <string>

#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "waAdv/WAAdv.pb.h"

namespace velmora {

inline constexpr std::uint8_t AdvAccountSignaturePrefix[2] = {6, 0};
inline constexpr std::uint8_t AdvDeviceSignaturePrefix[2] = {6, 1};
inline constexpr std::uint8_t AdvHostedAccountSignaturePrefix[2] = {6, 5};

// Where the phone's camera app sends a scanned code.
inline constexpr std::string_view QRLinkPrefix = "https://wa.me/settings/linked_devices#";

// A protobuf step of a pairing failed; prints "<message>: <cause>".
class PairProtoError : public Error {
 public:
  PairProtoError(std::string message, std::exception_ptr cause)
      : Error(message + ": " + errorText(cause), cause), Message(std::move(message)) {}
  std::string Message;
};

// A store step of a pairing failed; prints "<message>: <cause>".
class PairDatabaseError : public Error {
 public:
  PairDatabaseError(std::string message, std::exception_ptr cause)
      : Error(message + ": " + errorText(cause), cause), Message(std::move(message)) {}
  std::string Message;
};

bool verifyAccountSignature(const WAAdv::ADVSignedDeviceIdentity& deviceIdentity,
                            const util::keys::KeyPair& identityKey, bool hosted);
util::keys::Signature64 generateDeviceSignature(
    const WAAdv::ADVSignedDeviceIdentity& deviceIdentity, const util::keys::KeyPair& identityKey);

}  // namespace velmora
