// The per-context cache of Signal state. Batch encryption prefetches the
// sessions it will use and writes the changed ones back in one batch; a
// unit of work that receives a burst of messages keeps what it loads too,
// so that the burst's later messages from one sender read and write that
// sender's session in memory, and the unit writes it once before it
// commits. Only the store package knows this type, so only it can find the
// cache in a context.
//
// Threading: any thread; the lock guards the state.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "velmora/store/SignalRecordJSON.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora::store {

struct sessionCacheEntry {
  bool Dirty = false;
  bool Found = false;
  // The layer's serialized record; empty for a fresh one.
  SignalRecordBytes Record;
};

struct SessionCache {
  struct State {
    std::map<std::string, sessionCacheEntry> entries;
    // The identity keys this context saved (with KeepLoaded only): the
    // store holds them as they are here, so saving the same key again and
    // asking whether it is trusted need not reach the store.
    std::map<std::string, util::keys::Key32> identities;
  };

  // Sessions loaded from the store are kept, unchanged, beside those
  // written; and saved identities are remembered.
  bool KeepLoaded = false;
  std::shared_mutex lock;
  State state;

  // What a step of the unit starts from, and is put back when the step is
  // rolled back (its store writes are undone with it).
  State snapshot() {
    std::shared_lock guard(lock);
    return state;
  }
  void restore(State previous) {
    std::unique_lock guard(lock);
    state = std::move(previous);
  }
};

}  // namespace velmora::store
