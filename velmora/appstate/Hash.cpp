/*
 * Keeps a collection's hash in step with its mutations and computes the MACs that cover it.
 * updateHash gathers the value MACs to take out and put in, then applies them to Hash in one step.
 * generateSnapshotMAC reads Hash and Version as they stand, so both have to be up to date before
 * it is called. The MAC functions build on concatAndHMAC, which puts no separators between its
 * parts, so the order and width of the parts are fixed by the format.
 */
#include "velmora/appstate/Hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>

#include "velmora/appstate/lthash/LTHash.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::appstate {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fills from the last byte backwards: 258 gives 2 in byte 7, then 1 in byte 6, and zeros before
// them.
std::array<std::uint8_t, 8> bigEndian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

}  // namespace

Bytes valueMACOf(const std::string& valueBlob) {
  if (valueBlob.size() < 32)
    throw Error(
        util::format("value blob is too short to hold a value MAC (%d bytes)", valueBlob.size()));
  return Bytes(valueBlob.end() - 32, valueBlob.end());
}

std::vector<std::exception_ptr> HashState::updateHash(
    const google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation>& mutations,
    const PreviousValue& getPrevSetValueMAC) {
  std::vector<Bytes> added;
  std::vector<Bytes> removed;
  std::vector<std::exception_ptr> warnings;
  for (int j = 0; j < mutations.size(); ++j) {
    const auto& mutation = mutations[j];
    // Only a SET brings a new value into the hash; a REMOVE can only take one out.
    if (mutation.operation() == WAWebProtobufsServerSync::SyncdMutation::SET)
      added.push_back(valueMACOf(mutation.record().value().blob()));
    const Bytes indexMAC(mutation.record().index().blob().begin(),
                         mutation.record().index().blob().end());
    // Hash is not touched during the loop, so the lookup has to account for earlier mutations in
    // the same list, which is why it gets the position. If one index is set to A and then to B,
    // the second lookup should give A: A is added and removed, and B remains.
    std::optional<Bytes> previous;
    try {
      previous = getPrevSetValueMAC(indexMAC, static_cast<std::size_t>(j));
    } catch (...) {
      throw Error::wrap("failed to get value MAC of previous SET operation");
    }
    // A SET without a previous value is simply a new entry. A REMOVE without one has nothing to
    // subtract, so it leaves the hash alone and yields a warning instead of an error.
    if (previous) {
      removed.push_back(std::move(*previous));
    } else if (mutation.operation() == WAWebProtobufsServerSync::SyncdMutation::REMOVE) {
      warnings.push_back(std::make_exception_ptr(
          util::errorf("%w for %X", ErrMissingPreviousSetValueOperation, indexMAC)));
    }
  }
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(Hash, removed, added);
  return warnings;
}

Bytes HashState::generateSnapshotMAC(const WAPatchName& name,
                                     std::span<const std::uint8_t> key) const {
  // The MAC input is the 128-byte hash, the 8-byte version and the name: 143 bytes for "regular".
  const auto version = bigEndian(Version);
  return concatAndHMAC(MACHash::SHA256, key, {Hash, version, bytesOf(name)});
}

Bytes generatePatchMAC(const WAWebProtobufsServerSync::SyncdPatch& patch, const WAPatchName& name,
                       std::span<const std::uint8_t> key, std::uint64_t version) {
  Bytes data(patch.snapshotmac().begin(), patch.snapshotmac().end());
  // Value MACs go in by patch order, for REMOVEs as well as SETs, so reordering mutations changes
  // the result. A blob shorter than 32 bytes throws here.
  for (const auto& mutation : patch.mutations()) {
    const Bytes mac = valueMACOf(mutation.record().value().blob());
    data.insert(data.end(), mac.begin(), mac.end());
  }
  const auto versionBytes = bigEndian(version);
  data.insert(data.end(), versionBytes.begin(), versionBytes.end());
  data.insert(data.end(), name.begin(), name.end());
  return concatAndHMAC(MACHash::SHA256, key, {data});
}

Bytes generateContentMAC(int operation, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> keyID, std::span<const std::uint8_t> key) {
  // The operation is shifted by one before it is hashed, so operation 0 becomes the byte 1.
  const std::uint8_t op = static_cast<std::uint8_t>(operation + 1);
  // Counts the operation byte together with the key ID: a 6-byte ID gives 7, written as 8
  // big-endian bytes after the data.
  const auto keyIDLength = bigEndian(keyID.size() + 1);
  Bytes mac = concatAndHMAC(MACHash::SHA512, key,
                            {std::span<const std::uint8_t>(&op, 1), keyID, data, keyIDLength});
  // Keeps the first half of the 64-byte SHA-512 result.
  mac.resize(32);
  return mac;
}

Bytes generateIndexMAC(std::span<const std::uint8_t> index, std::span<const std::uint8_t> key) {
  return concatAndHMAC(MACHash::SHA256, key, {index});
}

Bytes concatAndHMAC(MACHash hash, std::span<const std::uint8_t> key,
                    std::initializer_list<std::span<const std::uint8_t>> parts) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The context holds its own reference to the algorithm, so this one can be dropped at once;
  // freeing null does nothing.
  EVP_MAC_free(mac);
  // OpenSSL takes the digest name as a non-const char pointer, hence the local arrays. They have
  // to live until EVP_MAC_init has read params.
  char digest256[] = "SHA256";
  char digest512[] = "SHA512";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                       hash == MACHash::SHA256 ? digest256 : digest512, 0),
      OSSL_PARAM_construct_end()};
  // Once ok is false the later calls are skipped, but control still reaches the free below.
  bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1;
  for (const auto& part : parts)
    ok = ok && EVP_MAC_update(ctx, part.data(), part.size()) == 1;
  // Sized for the largest digest, then cut to the 32 or 64 bytes actually written.
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t length = 0;
  ok = ok && EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  // An HMAC over memory we own cannot fail short of a broken library.
  if (!ok) std::abort();
  out.resize(length);
  return out;
}

bool macEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmora::appstate
