/*
 * Checks a two-certificate chain and ties it to the static key the peer used in the handshake.
 * verifyServerCert goes from the caller's root key to the intermediate, from the intermediate's
 * key to the leaf, and then compares the leaf's key with the static key. Signatures cover the
 * serialized details, so these bytes are verified as received and parsed only afterwards. There is
 * no result value: a normal return means the chain was accepted, and a failed check throws.
 */
#include "velmora/ServerCert.hpp"

#include <openssl/crypto.h>

#include <ctime>

#include "velmora/proto/Codec.hpp"
#include "velmora/util/Format.hpp"
#include "waCert/WACert.pb.h"

namespace velmora {

using util::errorf;
using util::format;
using Details = WACert::CertChain_NoiseCertificate_Details;

namespace {

// Copies 64 bytes out of signature without looking at its length, so the caller has to check the
// size first, as verifyServerCert does.
bool verify(const util::keys::Key32& pub, const std::string& details,
            const std::string& signature) {
  util::keys::Signature64 sig{};
  std::memcpy(sig.data(), signature.data(), sig.size());
  return util::keys::VerifySignature(pub, reinterpret_cast<const std::uint8_t*>(details.data()),
                                     details.size(), sig);
}

Details parseDetails(const std::string& bytes) {
  Details details;
  try {
    proto::Unmarshal(bytes, details);
  } catch (...) {
    throw errorf("failed to unmarshal noise certificate details: %w", std::current_exception());
  }
  return details;
}

}  // namespace

std::string certTimeText(Time time) {
  const std::time_t seconds = static_cast<std::time_t>(Unix(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  // The zone is literal text, which is right because gmtime_r yields UTC. With a four-digit year
  // the result has 29 characters, well within the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000 UTC", &parts);
  return text;
}

// Both bounds are inclusive: with notBefore 100 and notAfter 200, the times 100 and 200 pass while
// 99 and 201 throw. The message does not say which certificate failed; the caller puts that in
// front.
void checkCertValidity(const Details& details, Time now) {
  const Time notBefore = UnixTime(static_cast<std::int64_t>(details.notbefore()));
  const Time notAfter = UnixTime(static_cast<std::int64_t>(details.notafter()));
  if (now < notBefore)
    throw Error(format("certificate not valid yet (current time %s is before %s)",
                       certTimeText(now), certTimeText(notBefore)));
  if (now > notAfter)
    throw Error(format("certificate expired (current time %s is after %s)", certTimeText(now),
                       certTimeText(notAfter)));
}

void verifyServerCert(std::span<const std::uint8_t> cert, std::span<const std::uint8_t> staticKey,
                      const util::keys::Key32& root, Time now) {
  WACert::CertChain chain;
  try {
    proto::Unmarshal({reinterpret_cast<const char*>(cert.data()), cert.size()}, chain);
  } catch (...) {
    throw errorf("failed to unmarshal noise certificate: %w", std::current_exception());
  }
  const auto& intermediate = chain.intermediate();
  const auto& leaf = chain.leaf();
  // Presence is tested first, so that a missing part is reported as such and not as a wrong length
  // or a bad signature.
  if (!chain.has_intermediate() || !intermediate.has_details() || !intermediate.has_signature() ||
      !chain.has_leaf() || !leaf.has_details() || !leaf.has_signature())
    throw Error("missing parts of noise certificate");
  if (intermediate.signature().size() != 64)
    throw Error(format("unexpected length of intermediate cert signature %d (expected 64)",
                       intermediate.signature().size()));
  if (leaf.signature().size() != 64)
    throw Error(format("unexpected length of leaf cert signature %d (expected 64)",
                       leaf.signature().size()));
  if (!verify(root, intermediate.details(), intermediate.signature()))
    throw Error("failed to verify intermediate cert signature");

  const Details intermediateDetails = parseDetails(intermediate.details());
  // The root has no certificate of its own in the chain; the intermediate refers to it as issuer
  // serial 0.
  if (intermediateDetails.issuerserial() != 0)
    throw Error(format("unexpected intermediate issuer serial %d (expected %d)",
                       intermediateDetails.issuerserial(), 0));
  // Guards the fixed 32-byte copy below.
  if (intermediateDetails.key().size() != 32)
    throw Error(format("unexpected length of intermediate cert key %d (expected 32)",
                       intermediateDetails.key().size()));
  util::keys::Key32 intermediateKey{};
  std::memcpy(intermediateKey.data(), intermediateDetails.key().data(), 32);
  if (!verify(intermediateKey, leaf.details(), leaf.signature()))
    throw Error("failed to verify leaf cert signature");
  // Dates are looked at only after both signatures hold, so a forged chain is reported as forged
  // even when it is also expired.
  try {
    checkCertValidity(intermediateDetails, now);
  } catch (...) {
    throw errorf("intermediate cert %w", std::current_exception());
  }

  const Details leafDetails = parseDetails(leaf.details());
  // Links the leaf to this intermediate by number as well as by signature: if the intermediate's
  // serial is 7, the leaf has to name issuer 7.
  if (leafDetails.issuerserial() != intermediateDetails.serial())
    throw Error(format("unexpected leaf issuer serial %d (expected %d)", leafDetails.issuerserial(),
                       intermediateDetails.serial()));
  const std::string& leafKey = leafDetails.key();
  // The sizes are compared first because CRYPTO_memcmp takes one length for both buffers. Its
  // running time does not depend on where the bytes differ.
  if (leafKey.size() != staticKey.size() ||
      CRYPTO_memcmp(leafKey.data(), staticKey.data(), staticKey.size()) != 0)
    throw Error("cert key doesn't match decrypted static");
  try {
    checkCertValidity(leafDetails, now);
  } catch (...) {
    throw errorf("leaf cert cert %w", std::current_exception());
  }
}

}  // namespace velmora
