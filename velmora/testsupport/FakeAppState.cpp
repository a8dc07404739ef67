/*
 * Builds encrypted, authenticated app-state patches and snapshots, and wraps patches in the answer
 * nodes a server would send. The constructor derives five keys from one secret; patch() then
 * encrypts each operation through mutation(), folds its value MAC into a running hash and signs
 * the result. The version, hash and stored records change together in patch(), and snapshot()
 * reports that same state, so both forms describe one collection. Setting version or hash from
 * outside changes the MACs that follow.
 */
#include "velmora/testsupport/FakeAppState.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "velmora/testsupport/FakeServer.hpp"

namespace velmora::testsupport {

namespace {

const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Eight bytes, high byte first, filled from the end: 258 becomes six zero bytes, then 1 and 2.
std::string be64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

// Expects a 32-byte key and a 16-byte IV, the sizes that AES-256-CBC reads through the bare
// pointers.
std::string aesCBC(const std::string& key, const std::string& iv, const std::string& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so 16 spare bytes suffice: 20 bytes of input give 16 from the
  // update and 16 from the final step, 32 in all, and the resize below drops the rest.
  std::string out(plain.size() + 16, '\0');
  int len = 0, tail = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u(key), u(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) !=
          1)
    throw std::runtime_error("fake app state: AES failed");
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

}  // namespace

// Extract and expand with SHA-256 and no salt set. The info text separates uses, so the same key
// gives unrelated output for a different text.
std::string FakeAppStateCollection::hkdf(const std::string& key, const std::string& info,
                                         std::size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  std::string out(length, '\0');
  std::size_t len = length;
  if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u(key), static_cast<int>(key.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(info), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
    throw std::runtime_error("fake app state: HKDF failed");
  return out;
}

std::string FakeAppStateCollection::hmac(bool sha512, const std::string& key,
                                         const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(sha512 ? EVP_sha512() : EVP_sha256(), key.data(), static_cast<int>(key.size()), u(data),
       data.size(), out, &len);
  // Built with an explicit length because a MAC may contain zero bytes: 64 bytes for SHA-512, 32
  // for SHA-256.
  return std::string(reinterpret_cast<char*>(out), len);
}

// Treats the 128 bytes as 64 little-endian 16-bit numbers and adds or subtracts each one modulo
// 65,536, with no carry between them. 65,535 + 2 gives 1, and 1 - 2 gives 65,535, so subtracting
// an item exactly undoes adding it, in whatever order items come. The hash must already hold 128
// bytes.
void FakeAppStateCollection::ltAdd(std::string& hash, const std::string& item, bool subtract) {
  const std::string e = hkdf(item, "WhatsApp Patch Integrity", 128);
  for (std::size_t i = 0; i < 128; i += 2) {
    const unsigned a = static_cast<unsigned char>(hash[i]) |
                       (static_cast<unsigned>(static_cast<unsigned char>(hash[i + 1])) << 8);
    const unsigned b = static_cast<unsigned char>(e[i]) |
                       (static_cast<unsigned>(static_cast<unsigned char>(e[i + 1])) << 8);
    const unsigned r = (subtract ? a - b : a + b) & 0xFFFF;
    hash[i] = static_cast<char>(r & 0xFF);
    hash[i + 1] = static_cast<char>(r >> 8);
  }
}

FakeAppStateCollection::FakeAppStateCollection(std::string n, std::string id, std::string data)
    : name(std::move(n)), keyID(std::move(id)), keyData(std::move(data)) {
  // Reads the member keyData, since the parameter data has been moved from. The 160 bytes are cut
  // into five 32-byte keys, and the order of the cuts decides which key is which.
  const std::string keys = hkdf(keyData, "WhatsApp Mutation Keys", 160);
  indexKey_ = keys.substr(0, 32);
  encKey_ = keys.substr(32, 32);
  valueMACKey_ = keys.substr(64, 32);
  snapshotMACKey_ = keys.substr(96, 32);
  patchMACKey_ = keys.substr(128, 32);
}

// Encrypts and authenticates one operation without touching the collection's state; patch() does
// the bookkeeping.
WAWebProtobufsServerSync::SyncdMutation FakeAppStateCollection::mutation(const Op& op) const {
  WAWebProtobufSyncAction::SyncActionData data;
  data.set_index(op.index);
  *data.mutable_value() = op.value;
  data.set_version(op.version);
  data.set_padding("");
  // A new random IV each time, so the same operation twice gives different ciphertext and a
  // different value MAC, while its index MAC stays the same.
  std::string iv(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
  const std::string content = iv + aesCBC(encKey_, iv, data.SerializeAsString());
  const char opByte = static_cast<char>(op.remove ? 2 : 1);
  // The MAC covers the operation byte, key ID, IV and ciphertext, then the length of the first two
  // as eight bytes: a 6-byte key ID gives 7. A set can therefore not pass as a remove. The first
  // 32 of the 64 SHA-512 bytes are kept.
  const std::string valueMAC =
      hmac(true, valueMACKey_, std::string(1, opByte) + keyID + content + be64(keyID.size() + 1))
          .substr(0, 32);
  WAWebProtobufsServerSync::SyncdMutation m;
  m.set_operation(op.remove ? WAWebProtobufsServerSync::SyncdMutation::REMOVE
                            : WAWebProtobufsServerSync::SyncdMutation::SET);
  auto* record = m.mutable_record();
  record->mutable_index()->set_blob(hmac(false, indexKey_, op.index));
  // Laid out as IV, ciphertext, 32-byte MAC; patch() relies on the MAC being the last 32 bytes.
  record->mutable_value()->set_blob(content + valueMAC);
  record->mutable_keyid()->set_id(keyID);
  return m;
}

// Covers the hash, version and name as they are at the call, so patch() has to update the first
// two beforehand.
std::string FakeAppStateCollection::snapshotMAC() const {
  return hmac(false, snapshotMACKey_, hash + be64(version) + name);
}

WAWebProtobufsServerSync::SyncdPatch FakeAppStateCollection::patch(const std::vector<Op>& ops) {
  WAWebProtobufsServerSync::SyncdPatch p;
  // Raised before anything is signed, as both MACs cover the new number. An empty list of
  // operations still produces a new version.
  ++version;
  std::string valueMACs;
  for (const auto& op : ops) {
    auto m = mutation(op);
    const std::string indexMAC = m.record().index().blob();
    const std::string& blob = m.record().value().blob();
    const std::string valueMAC = blob.substr(blob.size() - 32);
    // Collected for removals too and in the order of the operations, since the patch MAC covers
    // the mutations as sent.
    valueMACs += valueMAC;
    // An index that is already stored has its old value MAC taken out first, so a set replaces
    // instead of adding up. Removing an unknown index leaves the hash alone, though the mutation
    // is still sent.
    if (auto old = entries_.find(indexMAC); old != entries_.end()) {
      ltAdd(hash, old->second.valueMAC, true);
      entries_.erase(old);
    }
    if (!op.remove) {
      ltAdd(hash, valueMAC, false);
      // Copies the record, which has to happen before m is moved into the patch below.
      entries_[indexMAC] = Entry{indexMAC, valueMAC, m.record()};
    }
    *p.add_mutations() = std::move(m);
  }
  p.mutable_version()->set_version(version);
  p.mutable_keyid()->set_id(keyID);
  p.set_snapshotmac(snapshotMAC());
  // Covers the snapshot MAC, so that one must be set first.
  p.set_patchmac(hmac(false, patchMACKey_, p.snapshotmac() + valueMACs + be64(version) + name));
  return p;
}

// Records come out in index MAC order, not in the order they were written; the hash is a sum and
// does not depend on that.
WAWebProtobufsServerSync::SyncdSnapshot FakeAppStateCollection::snapshot() const {
  WAWebProtobufsServerSync::SyncdSnapshot s;
  s.mutable_version()->set_version(version);
  for (const auto& [indexMAC, entry] : entries_)
    *s.add_records() = entry.record;
  s.set_mac(snapshotMAC());
  s.mutable_keyid()->set_id(keyID);
  return s;
}

WireNode appStateCollectionAnswer(const WireNode& iq, const std::string& name,
                                  const std::vector<WAWebProtobufsServerSync::SyncdPatch>& patches,
                                  bool hasMore) {
  std::vector<WireNode> patchNodes;
  for (const auto& p : patches)
    patchNodes.emplace_back("patch", std::map<std::string, std::string>{}, p.SerializeAsString());
  std::map<std::string, std::string> attrs{{"name", name}};
  // Left out altogether when there is nothing more, rather than sent as "false".
  if (hasMore) attrs["has_more_patches"] = "true";
  WireNode collection("collection", attrs,
                      std::vector<WireNode>{WireNode("patches", {}, std::move(patchNodes))});
  return FakeServer::result(iq, {WireNode("sync", {}, std::vector<WireNode>{collection})});
}

WireNode appStateRateLimited(const WireNode& iq, const std::string& backoff) {
  WireNode answer = FakeServer::error(iq, 429, "rate-overlimit");
  if (!backoff.empty()) {
    // The back-off goes on the error child, not on the answer itself; an answer whose content is
    // not a list of nodes is returned unchanged.
    if (auto* children = std::get_if<std::vector<WireNode>>(&answer.content))
      for (auto& child : *children)
        if (child.tag == "error") child.attrs["backoff"] = backoff;
  }
  return answer;
}

}  // namespace velmora::testsupport
