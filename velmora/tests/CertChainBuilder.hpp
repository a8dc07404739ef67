// Builds server certificate chains signed by test keys.
#pragma once

#include <signal_protocol.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "velmora/proto/Codec.hpp"
#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "velmora/util/keys/SignalContext.hpp"
#include "waCert/WACert.pb.h"

namespace velmora::testing {

using util::keys::KeyPair;

// An XEdDSA signature over any message, as the server's issuers make them.
inline std::string signMessage(const KeyPair& signer, const std::string& message) {
  ec_private_key* key = nullptr;
  // Decoding allocates a reference-counted key that this function then owns, so it has to be
  // released on the way out.
  if (curve_decode_private_point(&key, signer.Priv.data(), 32, util::keys::SignalContext()) != 0)
    throw std::runtime_error("cannot load signing key");
  signal_buffer* signature = nullptr;
  const int result = curve_calculate_signature(
      util::keys::SignalContext(), &signature, key,
      reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  // Released before the result is examined, so that the key is not leaked when a failed signature
  // throws.
  SIGNAL_UNREF(key);
  if (result != 0) throw std::runtime_error("cannot sign");
  std::string out(reinterpret_cast<const char*>(signal_buffer_data(signature)),
                  signal_buffer_len(signature));
  // The bytes were copied into out above, so nothing returned points into this buffer.
  signal_buffer_free(signature);
  return out;
}

inline std::string keyText(const util::keys::Key32& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// A valid chain for the given leaf key at 1,700,000,000 (2023-11-14 22:13:20
// UTC); each field can be spoiled by a test.
struct ChainPlan {
  KeyPair root = util::keys::NewKeyPair();
  KeyPair intermediate = util::keys::NewKeyPair();
  // All zeros until the caller fills it in; build() copies it into the leaf details as it stands.
  util::keys::Key32 leafKey{};
  std::optional<KeyPair> intermediateSigner;  // root when unset
  std::optional<KeyPair> leafSigner;          // intermediate when unset
  std::uint32_t intermediateSerial = 7;
  std::uint32_t intermediateIssuerSerial = 0;
  std::uint32_t leafSerial = 99;
  // Matches intermediateSerial by default. Changing just one of the two makes the leaf name an
  // issuer other than the intermediate.
  std::uint32_t leafIssuerSerial = 7;
  std::uint64_t intermediateNotBefore = 1'600'000'000;
  std::uint64_t intermediateNotAfter = 1'800'000'000;
  std::uint64_t leafNotBefore = 1'690'000'000;
  std::optional<std::uint64_t> leafNotAfter = 1'710'000'000;
  bool withLeaf = true;
  // Applied after signing: 63 drops the last byte of a genuine 64-byte signature, and a larger
  // number pads it with zero bytes.
  std::size_t intermediateSignatureLength = 64;
  // Applied before signing: a key cut to 31 bytes is still covered by a correct signature, so the
  // length is the one thing wrong with it.
  std::size_t intermediateKeyLength = 32;
  // Signed as they stand in place of the encoded details.
  std::optional<std::string> intermediateDetailsBytes;
  std::optional<std::string> leafDetailsBytes;

  // Encodes the details, signs those exact bytes and stores the same string in the certificate.
  // Changes to the details have to come before signing, or the signature no longer matches what is
  // sent.
  std::string build() const {
    WACert::CertChain_NoiseCertificate_Details intermediateDetails;
    intermediateDetails.set_serial(intermediateSerial);
    intermediateDetails.set_issuerserial(intermediateIssuerSerial);
    std::string intermediateKey = keyText(intermediate.Pub);
    intermediateKey.resize(intermediateKeyLength);
    intermediateDetails.set_key(intermediateKey);
    intermediateDetails.set_notbefore(intermediateNotBefore);
    intermediateDetails.set_notafter(intermediateNotAfter);
    WACert::CertChain_NoiseCertificate_Details leafDetails;
    leafDetails.set_serial(leafSerial);
    leafDetails.set_issuerserial(leafIssuerSerial);
    leafDetails.set_key(keyText(leafKey));
    leafDetails.set_notbefore(leafNotBefore);
    // When unset, the field is left out of the message and a protobuf reader sees 0, which as Unix
    // time is 1970-01-01 00:00:00 UTC.
    if (leafNotAfter) leafDetails.set_notafter(*leafNotAfter);

    WACert::CertChain chain;
    // Replacement bytes go through the same signing below, so details that do not parse can still
    // carry a signature that verifies.
    const std::string intermediateBytes =
        intermediateDetailsBytes.value_or(proto::Marshal(intermediateDetails));
    auto* intermediateCert = chain.mutable_intermediate();
    intermediateCert->set_details(intermediateBytes);
    std::string signature = signMessage(intermediateSigner.value_or(root), intermediateBytes);
    signature.resize(intermediateSignatureLength);
    intermediateCert->set_signature(signature);
    if (withLeaf) {
      const std::string leafBytes = leafDetailsBytes.value_or(proto::Marshal(leafDetails));
      chain.mutable_leaf()->set_details(leafBytes);
      chain.mutable_leaf()->set_signature(
          signMessage(leafSigner.value_or(intermediate), leafBytes));
    }
    return proto::Marshal(chain);
  }
};

inline const Time TestNow = UnixTime(1'700'000'000);

}  // namespace velmora::testing
