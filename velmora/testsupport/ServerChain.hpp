// The certificate chain the fake server sends in its hello: an intermediate
// signed by a root the client is told to trust, and a leaf for the server's
// static key signed by the intermediate. Each field can be spoiled by a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/testsupport/ServerCrypto.hpp"
#include "waCert/WACert.pb.h"

namespace velmora::testsupport {

// Valid at 1,700,000,000 (2023-11-14 22:13:20 UTC).
struct ChainPlan {
  crypto::KeyPair root = crypto::newKeyPair();
  crypto::KeyPair intermediate = crypto::newKeyPair();
  crypto::Key32 leafKey{};
  std::optional<crypto::KeyPair> intermediateSigner;  // root when unset
  std::optional<crypto::KeyPair> leafSigner;          // intermediate when unset
  std::uint32_t intermediateSerial = 7;
  std::uint32_t intermediateIssuerSerial = 0;
  std::uint32_t leafSerial = 99;
  std::uint32_t leafIssuerSerial = 7;
  std::uint64_t intermediateNotBefore = 1'600'000'000;
  std::uint64_t intermediateNotAfter = 1'800'000'000;
  std::uint64_t leafNotBefore = 1'690'000'000;
  std::optional<std::uint64_t> leafNotAfter = 1'710'000'000;
  bool withLeaf = true;
  std::size_t intermediateSignatureLength = 64;
  std::size_t intermediateKeyLength = 32;
  // Signed as they stand in place of the encoded details.
  std::optional<std::string> intermediateDetailsBytes;
  std::optional<std::string> leafDetailsBytes;

  std::string build() const {
    WACert::CertChain_NoiseCertificate_Details intermediateDetails;
    intermediateDetails.set_serial(intermediateSerial);
    intermediateDetails.set_issuerserial(intermediateIssuerSerial);
    std::string intermediateKey = crypto::bytes(intermediate.Pub);
    intermediateKey.resize(intermediateKeyLength);
    intermediateDetails.set_key(intermediateKey);
    intermediateDetails.set_notbefore(intermediateNotBefore);
    intermediateDetails.set_notafter(intermediateNotAfter);
    WACert::CertChain_NoiseCertificate_Details leafDetails;
    leafDetails.set_serial(leafSerial);
    leafDetails.set_issuerserial(leafIssuerSerial);
    leafDetails.set_key(crypto::bytes(leafKey));
    leafDetails.set_notbefore(leafNotBefore);
    if (leafNotAfter) leafDetails.set_notafter(*leafNotAfter);

    WACert::CertChain chain;
    const std::string intermediateBytes =
        intermediateDetailsBytes.value_or(intermediateDetails.SerializeAsString());
    chain.mutable_intermediate()->set_details(intermediateBytes);
    std::string signature =
        crypto::sign(crypto::bytes(intermediateSigner.value_or(root).Priv), intermediateBytes);
    signature.resize(intermediateSignatureLength);
    chain.mutable_intermediate()->set_signature(signature);
    if (withLeaf) {
      const std::string leafBytes = leafDetailsBytes.value_or(leafDetails.SerializeAsString());
      chain.mutable_leaf()->set_details(leafBytes);
      chain.mutable_leaf()->set_signature(
          crypto::sign(crypto::bytes(leafSigner.value_or(intermediate).Priv), leafBytes));
    }
    return chain.SerializeAsString();
  }
};

}  // namespace velmora::testsupport
