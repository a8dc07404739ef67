// Decoding and verification of app-state snapshots and patches for one
// client: the expanded-key cache and everything that reads or writes the
// stored hash state and mutation MACs.
//
// Thread-safety: key lookups lock the cache; everything else works on
// values of the call and on the device's stores, which lock for themselves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/appstate/Decode.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::appstate {

class Processor {
 public:
  Processor(std::shared_ptr<store::Device> store, util::log::LoggerPtr log);

  std::shared_ptr<store::Device> Store;
  util::log::LoggerPtr Log;

  // Throws ErrKeyNotFound when the store lacks the key, a store error as it
  // came. Only found keys are cached.
  ExpandedAppStateKeys getAppStateKey(const Context& ctx, const Bytes& keyID);
  // The key IDs of the list the key store does not hold, each once, in the
  // order first seen.
  std::vector<Bytes> GetMissingKeyIDs(const Context& ctx, const PatchList& list);

  struct Decoded {
    std::vector<Mutation> mutations;
    HashState state;
  };
  // Verifies and decrypts the snapshot and the patches from the initial
  // state; every snapshot or patch that passes is written to the store
  // before the next one is looked at.
  Decoded DecodePatches(const Context& ctx, const PatchList& list, HashState initial,
                        bool validateMACs);

  // Replaces the collection's stored state with the recovery snapshot.
  std::vector<Mutation> ProcessRecovery(
      const Context& ctx,
      const WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery& recovery);

 private:
  struct patchOutput {
    std::vector<Bytes> RemovedMACs;
    std::vector<store::AppStateMutationMAC> AddedMACs;
    std::vector<Mutation> Mutations;
    void RemoveMAC(const Bytes& indexMAC);
  };

  HashState decodeSnapshot(const Context& ctx, const WAPatchName& name,
                           const WAWebProtobufsServerSync::SyncdSnapshot& snapshot,
                           HashState initial, bool validate, std::vector<Mutation>& out);
  // The warnings of the hash update and the new state; throws on failure,
  // after handing the warnings to warningsOut.
  HashState validatePatch(const Context& ctx, const WAPatchName& name,
                          const WAWebProtobufsServerSync::SyncdPatch& patch,
                          const HashState& current, bool validate,
                          std::vector<std::exception_ptr>& warningsOut);
  ExpandedAppStateKeys validateSnapshotMAC(const Context& ctx, const WAPatchName& name,
                                           const Bytes& keyID, const std::string& expected,
                                           const HashState& state);
  void decodeMutations(
      const Context& ctx,
      const google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation>& mutations,
      patchOutput& out, bool validate, std::uint64_t patchVersion);
  void storeMACs(const Context& ctx, const WAPatchName& name, const HashState& state,
                 const patchOutput& out);

  std::mutex keyCacheLock_;
  std::map<std::string, ExpandedAppStateKeys> keyCache_;
};

}  // namespace velmora::appstate
