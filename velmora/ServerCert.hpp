// The chat server proves its static Noise key with a two-certificate chain
// (intermediate, leaf) rooted in a key built into the client.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace WACert {
class CertChain_NoiseCertificate_Details;
}

namespace velmora {

// The root of the server's certificate chain that this build trusts, as the
// person building it gave it (PARLORIX_WHATSAPP_ROOT_KEY); none when it was
// not given, and then no real connection can be made.
std::optional<util::keys::Key32> builtInWhatsAppRootKey();

// Throws unless the chain in cert is signed from root down to the leaf, both
// certificates are valid at now and the leaf certifies staticKey.
void verifyServerCert(std::span<const std::uint8_t> cert, std::span<const std::uint8_t> staticKey,
                      const util::keys::Key32& root, Time now = Now());

void checkCertValidity(const WACert::CertChain_NoiseCertificate_Details& details, Time now = Now());

// A time as "2006-01-02 15:04:05 +0000 UTC".
std::string certTimeText(Time time);

}  // namespace velmora
