// The certificate chain of the server hello. Raw input is read as a chain
// (its parsing and the signature checks); otherwise the harness signs the
// two certificates' details itself, so that the details (fuzzed, with the
// key the harness can sign for appended) reach the issuer, key and validity
// checks behind the signatures.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/Expect.hpp"
#include "velmora/ServerCert.hpp"
#include "waCert/WACert.pb.h"

namespace {

using velmora::util::keys::KeyPair;

const KeyPair& key(std::uint8_t seed) {
  static const KeyPair root = velmora::util::keys::NewKeyPairFromPrivateKey({1});
  static const KeyPair intermediate = velmora::util::keys::NewKeyPairFromPrivateKey({2});
  return seed == 1 ? root : intermediate;
}

std::string signature(const KeyPair& signer, const std::string& details) {
  auto sig = velmora::util::keys::SignMessage(
      signer, std::span(reinterpret_cast<const std::uint8_t*>(details.data()), details.size()));
  return std::string(sig.begin(), sig.end());
}

// A details message's key field set to the key, whatever came before: the
// last occurrence of a field wins.
std::string withKey(std::string details, const velmora::util::keys::Key32& pub) {
  details += '\x1A';
  details += '\x20';
  details.append(pub.begin(), pub.end());
  return details;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const velmora::util::keys::Key32 staticKey{7};
  const velmora::Time now = velmora::UnixTime(1'700'000'000);
  std::string chainBytes;
  if ((mode & 1) == 0) {
    chainBytes.assign(rest.begin(), rest.end());
  } else {
    const std::size_t cut = std::min<std::size_t>(rest[0], rest.size() - 1);
    std::string intermediate(rest.begin() + 1, rest.begin() + 1 + cut);
    std::string leaf(rest.begin() + 1 + cut, rest.end());
    if (mode & 2) intermediate = withKey(intermediate, key(2).Pub);
    if (mode & 4) leaf = withKey(leaf, staticKey);
    WACert::CertChain chain;
    chain.mutable_intermediate()->set_details(intermediate);
    chain.mutable_intermediate()->set_signature(signature(key(1), intermediate));
    chain.mutable_leaf()->set_details(leaf);
    chain.mutable_leaf()->set_signature(signature(key(2), leaf));
    chainBytes = chain.SerializeAsString();
  }
  bool verified = false;
  try {
    velmora::verifyServerCert(
        std::span(reinterpret_cast<const std::uint8_t*>(chainBytes.data()), chainBytes.size()),
        staticKey, key(1).Pub, now);
    verified = true;
  } catch (const std::exception&) {
  }
  // Only a chain signed from the root down, and only by the harness's keys,
  // can pass.
  if (verified) FUZZ_EXPECT((mode & 1) == 1 && (mode & 2) != 0);
  return 0;
}
