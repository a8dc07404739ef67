/*
 * Turns encrypted app-state snapshots and patches into plain mutations and keeps the stored
 * version, hash and mutation MACs in step with them. DecodePatches takes the snapshot first and
 * then the patches in list order, each starting from the hash state the one before it left. Within
 * a step the new hash is worked out and, if asked for, verified before any value is decrypted, and
 * the store is written last. ProcessRecovery skips that chain and overwrites the stored state with
 * what the recovery message brings. Expanded keys come from one shared cache.
 */
#include "velmora/appstate/Processor.hpp"

#include <algorithm>

#include "HubletJSON/JSON.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/cbcutil/CBC.hpp"

namespace velmora::appstate {

namespace {

using util::errorf;
using util::format;
using Proto = WAWebProtobufsServerSync::SyncdMutation;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Different IDs give different text, so the text can stand in for the bytes as the map key and in
// the duplicate check of GetMissingKeyIDs.
std::string cacheKey(const Bytes& keyID) {
  return util::base64Encode(keyID, util::Base64Alphabet::Standard, false);
}

// Accepts only a JSON array made up of strings: ["mute","1"] gives two elements, while ["mute",1]
// throws. The callers add the mutation number to the error.
std::vector<std::string> parseIndex(const std::string& text) {
  const hublet::JSON value = hublet::JSON::parse(std::string_view(text));
  const auto* array = value.arrayValue();
  if (!array) throw Error("json: cannot unmarshal into a list of strings");
  std::vector<std::string> index;
  index.reserve(array->size());
  for (const auto& element : *array) {
    const auto* item = element.stringValue();
    if (!item) throw Error("json: cannot unmarshal non-string into a list of strings");
    index.push_back(*item);
  }
  return index;
}

// Every value blob holds an IV and a value MAC at least; a shorter one is
// refused before anything is hashed, decrypted or stored.
constexpr std::size_t MinValueBlobSize = 16 + 32;

// Runs before updateHash for snapshots and patches alike, and for REMOVE as well as SET. A blob of
// exactly 48 bytes passes, with no ciphertext between IV and MAC.
void checkValueBlobs(
    const google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation>& mutations) {
  for (int i = 0; i < mutations.size(); ++i) {
    const auto size = mutations[i].record().value().blob().size();
    if (size < MinValueBlobSize)
      throw Error(format("value blob of mutation #%d is too short (%d bytes)", i + 1, size));
  }
}

}  // namespace

Processor::Processor(std::shared_ptr<store::Device> store, util::log::LoggerPtr log)
    : Store(std::move(store)), Log(log ? std::move(log) : util::log::Noop()) {}

ExpandedAppStateKeys Processor::getAppStateKey(const Context& ctx, const Bytes& keyID) {
  // Held through the store lookup and the expansion too, so two threads that want the same new key
  // load it once. The key store must not call back into this method, since the mutex is not
  // recursive.
  std::lock_guard lock(keyCacheLock_);
  const std::string key = cacheKey(keyID);
  if (auto hit = keyCache_.find(key); hit != keyCache_.end()) return hit->second;
  auto stored = Store->AppStateKeys->GetAppStateSyncKey(ctx, keyID);
  if (!stored) throw ErrKeyNotFound;
  ExpandedAppStateKeys keys = expandAppStateKeys(stored->Data);
  keyCache_.emplace(key, keys);
  return keys;
}

std::vector<Bytes> Processor::GetMissingKeyIDs(const Context& ctx, const PatchList& list) {
  std::vector<Bytes> candidates;
  if (list.Snapshot) {
    if (list.Snapshot->has_keyid()) candidates.push_back(bytesOf(list.Snapshot->keyid().id()));
    for (const auto& record : list.Snapshot->records())
      if (record.has_keyid()) candidates.push_back(bytesOf(record.keyid().id()));
  }
  for (const auto& patch : list.Patches)
    if (patch.has_keyid()) candidates.push_back(bytesOf(patch.keyid().id()));

  std::vector<Bytes> missing;
  std::vector<std::string> seen;
  for (const auto& id : candidates) {
    const std::string text = cacheKey(id);
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    try {
      // Asks the key store directly and not the cache, so each distinct ID costs one lookup even
      // if its expanded key is already cached.
      if (!Store->AppStateKeys->GetAppStateSyncKey(ctx, id)) missing.push_back(id);
    } catch (...) {
      // A failed lookup does not show that the key is missing, so the ID is left out of the result
      // and the loop goes on.
      Log->Warnf("Error fetching key %X while checking if it's missing: %v", id,
                 std::current_exception());
    }
  }
  return missing;
}

// Also drops an addition made earlier in the same batch. storeMACs deletes before it inserts, so
// without the erase an entry set and then removed in one patch would have its MAC stored after
// all.
void Processor::patchOutput::RemoveMAC(const Bytes& indexMAC) {
  RemovedMACs.push_back(indexMAC);
  std::erase_if(AddedMACs, [&](const auto& added) { return added.IndexMAC == indexMAC; });
}

// An exception discards the mutations gathered so far, but what was stored for earlier patches
// stays: if v1 passes and v2 fails, the store is left at v1.
Processor::Decoded Processor::DecodePatches(const Context& ctx, const PatchList& list,
                                            HashState initial, bool validateMACs) {
  Decoded result;
  std::size_t expected =
      list.Snapshot ? static_cast<std::size_t>(list.Snapshot->records_size()) : 0;
  for (const auto& patch : list.Patches)
    expected += static_cast<std::size_t>(patch.mutations_size());
  result.mutations.reserve(expected);
  result.state = initial;

  if (list.Snapshot)
    result.state = decodeSnapshot(ctx, list.Name, *list.Snapshot, result.state, validateMACs,
                                  result.mutations);

  for (const auto& patch : list.Patches) {
    std::vector<std::exception_ptr> warnings;
    HashState next;
    try {
      next = validatePatch(ctx, list.Name, patch, result.state, validateMACs, warnings);
    } catch (...) {
      // Hash warnings are logged only when the patch fails, where a missing earlier value MAC can
      // help explain a mismatch. The warnings of a patch that passes are dropped.
      if (!warnings.empty()) {
        std::string texts;
        for (const auto& warning : warnings)
          texts += (texts.empty() ? "" : " ") + errorText(warning);
        Log->Warnf("Warnings while updating hash for %s: [%s]", list.Name, texts);
      }
      throw;
    }
    patchOutput out;
    // The whole patch is decoded into out before anything is stored, so a failure at its last
    // mutation still leaves the store at the previous patch.
    decodeMutations(ctx, patch.mutations(), out, validateMACs, patch.version().version());
    storeMACs(ctx, list.Name, next, out);
    result.mutations.insert(result.mutations.end(), std::make_move_iterator(out.Mutations.begin()),
                            std::make_move_iterator(out.Mutations.end()));
    result.state = next;
  }
  return result;
}

HashState Processor::decodeSnapshot(const Context& ctx, const WAPatchName& name,
                                    const WAWebProtobufsServerSync::SyncdSnapshot& snapshot,
                                    HashState initial, bool validate, std::vector<Mutation>& out) {
  HashState state = initial;
  // Only the version is replaced. The records are hashed on top of the hash that initial brings,
  // which is that of a fresh HashState{} in the tests.
  state.Version = snapshot.version().version();
  google::protobuf::RepeatedPtrField<Proto> mutations;
  mutations.Reserve(snapshot.records_size());
  for (const auto& record : snapshot.records()) {
    auto* mutation = mutations.Add();
    // Wrapping the records as SET mutations lets updateHash and decodeMutations serve snapshots
    // and patches alike.
    mutation->set_operation(Proto::SET);
    *mutation->mutable_record() = record;
  }
  checkValueBlobs(mutations);
  try {
    // A snapshot lists entries without any history, so there is no previous value MAC to report
    // for them.
    state.updateHash(mutations, [](const Bytes&, std::size_t) { return std::nullopt; });
  } catch (...) {
    throw Error::wrap("failed to update state hash");
  }
  if (validate) {
    try {
      validateSnapshotMAC(ctx, name, bytesOf(snapshot.keyid().id()), snapshot.mac(), state);
    } catch (...) {
      throw Error::wrap("failed to verify snapshot");
    }
  }
  patchOutput decoded;
  decoded.Mutations.reserve(static_cast<std::size_t>(mutations.size()));
  try {
    decodeMutations(ctx, mutations, decoded, validate, state.Version);
  } catch (...) {
    throw errorf("failed to decode snapshot of v%d: %w", state.Version, std::current_exception());
  }
  storeMACs(ctx, name, state, decoded);
  out.insert(out.end(), std::make_move_iterator(decoded.Mutations.begin()),
             std::make_move_iterator(decoded.Mutations.end()));
  return state;
}

HashState Processor::validatePatch(const Context& ctx, const WAPatchName& name,
                                   const WAWebProtobufsServerSync::SyncdPatch& patch,
                                   const HashState& current, bool validate,
                                   std::vector<std::exception_ptr>& warningsOut) {
  HashState state = current;
  state.Version = patch.version().version();
  const auto& mutations = patch.mutations();
  checkValueBlobs(mutations);
  // The nearest earlier mutation of the same entry in this patch decides;
  // only an entry this patch has not touched yet is looked up in the store.
  auto previous = [&](const Bytes& indexMAC, std::size_t position) -> std::optional<Bytes> {
    const std::string wanted(indexMAC.begin(), indexMAC.end());
    // Walks from position - 1 down to 0, and not at all for position 0. In a patch of SET A,
    // REMOVE A, SET B, the REMOVE at position 1 gets the MAC of the SET at 0; the SET of B matches
    // nothing and goes on to the store.
    for (std::size_t i = position; i-- > 0;) {
      const auto& earlier = mutations[static_cast<int>(i)];
      if (earlier.record().index().blob() != wanted) continue;
      // The earlier REMOVE has already taken the old value out of the hash. The store still holds
      // that value's MAC, because this patch is not stored yet, so asking it here would take the
      // value out twice.
      if (earlier.operation() == Proto::REMOVE) return std::nullopt;
      return valueMACOf(earlier.record().value().blob());
    }
    // This answer is right only because DecodePatches stores each patch before it validates the
    // next one.
    return Store->AppState->GetAppStateMutationMAC(ctx, name, indexMAC);
  };
  try {
    // Handed over before the MAC checks below, so the caller still has the warnings when one of
    // those throws.
    warningsOut = state.updateHash(mutations, previous);
  } catch (...) {
    throw Error::wrap("failed to update state hash");
  }
  if (validate) {
    const Bytes keyID = bytesOf(patch.keyid().id());
    const ExpandedAppStateKeys keys =
        validateSnapshotMAC(ctx, name, keyID, patch.snapshotmac(), state);
    const Bytes patchMAC = generatePatchMAC(patch, name, keys.PatchMAC, patch.version().version());
    if (!macEqual(patchMAC, bytesOf(patch.patchmac())))
      throw errorf("failed to verify patch v%d: %w", state.Version, ErrMismatchingPatchMAC);
  }
  return state;
}

// Recomputes the MAC from the new hash state and compares it with the one sent. The keys are
// returned so that validatePatch can go on to the patch MAC without a second lookup. Snapshots
// share this check, which is why their errors also speak of a patch.
ExpandedAppStateKeys Processor::validateSnapshotMAC(const Context& ctx, const WAPatchName& name,
                                                    const Bytes& keyID, const std::string& expected,
                                                    const HashState& state) {
  ExpandedAppStateKeys keys;
  try {
    keys = getAppStateKey(ctx, keyID);
  } catch (...) {
    throw errorf("failed to get key %X to verify patch v%d MACs: %w", keyID, state.Version,
                 std::current_exception());
  }
  const Bytes snapshotMAC = state.generateSnapshotMAC(name, keys.SnapshotMAC);
  if (!macEqual(snapshotMAC, bytesOf(expected)))
    throw errorf("failed to verify patch v%d: %w", state.Version, ErrMismatchingLTHash);
  return keys;
}

void Processor::decodeMutations(
    const Context& ctx,
    const google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation>& mutations,
    patchOutput& out, bool validate, std::uint64_t patchVersion) {
  for (int i = 0; i < mutations.size(); ++i) {
    const auto& mutation = mutations[i];
    const int number = i + 1;
    // Every mutation names its own key, which may differ from the one that signed the patch.
    const Bytes keyID = bytesOf(mutation.record().keyid().id());
    ExpandedAppStateKeys keys;
    try {
      keys = getAppStateKey(ctx, keyID);
    } catch (...) {
      throw errorf("failed to get key %X to decode mutation: %w", keyID, std::current_exception());
    }
    const std::string& blob = mutation.record().value().blob();
    // Both callers have checked this already; here it guards the end() - 32 and the 16-byte IV
    // below, which would reach outside a shorter buffer.
    if (blob.size() < MinValueBlobSize)
      throw Error(
          format("value blob of mutation #%d is too short (%d bytes)", number, blob.size()));
    // The layout is a 16-byte IV, the ciphertext, then a 32-byte MAC. An 80-byte blob thus has 48
    // bytes of content, 32 of them ciphertext.
    const Bytes content(blob.begin(), blob.end() - 32);
    const Bytes valueMAC(blob.end() - 32, blob.end());
    if (validate) {
      // Checked before decryption, so altered content never gets to Decrypt. The operation and the
      // key ID go into the MAC along with the content.
      const Bytes contentMAC =
          generateContentMAC(mutation.operation(), content, keyID, keys.ValueMAC);
      if (!macEqual(contentMAC, valueMAC))
        throw errorf("failed to verify mutation #%d: %w", number, ErrMismatchingContentMAC);
    }
    Bytes plaintext;
    try {
      plaintext = util::cbcutil::Decrypt(keys.ValueEncryption,
                                         std::span<const std::uint8_t>(content.data(), 16),
                                         Bytes(content.begin() + 16, content.end()));
    } catch (...) {
      throw errorf("failed to decrypt mutation #%d: %w", number, std::current_exception());
    }
    WAWebProtobufSyncAction::SyncActionData data;
    if (!data.ParseFromArray(plaintext.data(), static_cast<int>(plaintext.size())))
      throw Error(format("failed to unmarshal mutation #%d: %s", number,
                         "proto: cannot parse invalid wire-format data"));
    const std::string& indexMACBlob = mutation.record().index().blob();
    if (validate) {
      // This check has to wait until after decryption, because the index text lies inside the
      // encrypted data. It ties the index MAC sent in the clear, under which the value MAC is
      // stored, to that text.
      const Bytes indexMAC = generateIndexMAC(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.index().data()),
                                        data.index().size()),
          keys.Index);
      if (!macEqual(indexMAC, bytesOf(indexMACBlob)))
        throw errorf("failed to verify mutation #%d: %w", number, ErrMismatchingIndexMAC);
    }
    std::vector<std::string> index;
    try {
      index = parseIndex(data.index());
    } catch (...) {
      throw errorf("failed to unmarshal index of mutation #%d: %w", number,
                   std::current_exception());
    }
    const Bytes indexMAC = bytesOf(indexMACBlob);
    if (mutation.operation() == Proto::REMOVE) {
      out.RemoveMAC(indexMAC);
    } else if (mutation.operation() == Proto::SET) {
      out.AddedMACs.push_back({indexMAC, valueMAC});
    }
    Mutation decoded;
    decoded.KeyID = keyID;
    decoded.Operation = mutation.operation();
    decoded.Action = std::make_shared<WAWebProtobufSyncAction::SyncActionValue>(data.value());
    decoded.Version = data.version();
    decoded.Index = std::move(index);
    decoded.IndexMAC = indexMAC;
    decoded.ValueMAC = valueMAC;
    decoded.PatchVersion = patchVersion;
    out.Mutations.push_back(std::move(decoded));
  }
}

void Processor::storeMACs(const Context& ctx, const WAPatchName& name, const HashState& state,
                          const patchOutput& out) {
  try {
    Store->AppState->PutAppStateVersion(ctx, name, state.Version, state.Hash);
  } catch (...) {
    throw Error::wrap("failed to update app state version in the database");
  }
  try {
    // Must come before the insert below. An entry removed and then set again in one patch is in
    // both lists, and deleting last would lose its new MAC.
    Store->AppState->DeleteAppStateMutationMACs(ctx, name, out.RemovedMACs);
  } catch (...) {
    throw Error::wrap("failed to remove deleted mutation MACs from the database");
  }
  try {
    Store->AppState->PutAppStateMutationMACs(ctx, name, state.Version, out.AddedMACs);
  } catch (...) {
    throw Error::wrap("failed to insert added mutation MACs to the database");
  }
}

// The values arrive already decrypted, and the hash is taken as sent and not recomputed. All
// records are converted before the first store call, so a bad length, an unknown key or a
// malformed index leaves the stored state as it was.
std::vector<Mutation> Processor::ProcessRecovery(
    const Context& ctx,
    const WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery& recovery) {
  const std::string& lthash = recovery.collectionlthash();
  // The copy into the fixed-size hash further down writes as many bytes as lthash holds, so the
  // length has to be settled first.
  if (lthash.size() != 128) throw Error(format("invalid lthash length: %d", lthash.size()));
  const WAPatchName name = recovery.collectionname();
  const std::uint64_t version = recovery.version().version();
  std::vector<Mutation> mutations;
  std::vector<store::AppStateMutationMAC> macs;
  mutations.reserve(static_cast<std::size_t>(recovery.mutationrecords_size()));
  for (int i = 0; i < recovery.mutationrecords_size(); ++i) {
    const auto& record = recovery.mutationrecords(i);
    const Bytes keyID = bytesOf(record.keyid());
    ExpandedAppStateKeys keys;
    try {
      // Nothing is decrypted here; the key is needed for computing the index MAC.
      keys = getAppStateKey(ctx, keyID);
    } catch (...) {
      throw errorf("failed to get key %x for mutation #%d: %w", keyID, i + 1,
                   std::current_exception());
    }
    std::vector<std::string> index;
    try {
      index = parseIndex(record.value().index());
    } catch (...) {
      throw errorf("failed to unmarshal index for mutation #%d: %w", i + 1,
                   std::current_exception());
    }
    Mutation mutation;
    mutation.KeyID = keyID;
    mutation.Operation = Proto::SET;
    mutation.Action =
        std::make_shared<WAWebProtobufSyncAction::SyncActionValue>(record.value().value());
    mutation.Version = record.value().version();
    mutation.Index = std::move(index);
    mutation.IndexMAC =
        generateIndexMAC(std::span<const std::uint8_t>(
                             reinterpret_cast<const std::uint8_t*>(record.value().index().data()),
                             record.value().index().size()),
                         keys.Index);
    // Kept for later patches: when one replaces or removes this entry, validatePatch looks this
    // MAC up to take the old value out of the hash.
    mutation.ValueMAC = bytesOf(record.mac());
    mutation.PatchVersion = version;
    macs.push_back({mutation.IndexMAC, mutation.ValueMAC});
    mutations.push_back(std::move(mutation));
  }
  store::LTHash hash{};
  std::copy(lthash.begin(), lthash.end(), hash.begin());
  try {
    // Clears the old state first, so that MACs of entries the recovery no longer lists do not
    // survive beside the new ones.
    Store->AppState->DeleteAppStateVersion(ctx, name);
  } catch (...) {
    throw Error::wrap("failed to reset app state version in database");
  }
  try {
    Store->AppState->PutAppStateVersion(ctx, name, version, hash);
  } catch (...) {
    throw Error::wrap("failed to update app state version in the database");
  }
  try {
    Store->AppState->PutAppStateMutationMACs(ctx, name, version, macs);
  } catch (...) {
    throw Error::wrap("failed to insert added mutation MACs to the database");
  }
  return mutations;
}

}  // namespace velmora::appstate
