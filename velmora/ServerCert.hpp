// The chat server proves its static Noise key with a two-certificate chain
// (intermediate, leaf) rooted in a key built into the client.
#pragma once

#include <span>
#include <string>

#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace WACert {
class CertChain_NoiseCertificate_Details;
}

namespace velmora {

// The root of the server's certificate chain. WhatsApp fixes this value; it
// has not been filled in yet, so until it is every real handshake fails at
// the intermediate certificate's signature.
inline constexpr util::keys::Key32 WACertPubKey{};

// Throws unless the chain in cert is signed from root down to the leaf, both
// certificates are valid at now and the leaf certifies staticKey.
void verifyServerCert(std::span<const std::uint8_t> cert, std::span<const std::uint8_t> staticKey,
                      const util::keys::Key32& root = WACertPubKey, Time now = Now());

void checkCertValidity(const WACert::CertChain_NoiseCertificate_Details& details, Time now = Now());

// A time as "2006-01-02 15:04:05 +0000 UTC".
std::string certTimeText(Time time);

}  // namespace velmora
