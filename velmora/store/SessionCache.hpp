// The per-context cache of Signal sessions used by batch encryption. Only
// the store package knows this type, so only it can find the cache in a
// context.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "velmora/store/SignalRecordJSON.hpp"

namespace velmora::store {

struct sessionCacheEntry {
  bool Dirty = false;
  bool Found = false;
  // The layer's serialized record; empty for a fresh one.
  SignalRecordBytes Record;
};

struct SessionCache {
  std::shared_mutex lock;
  std::map<std::string, sessionCacheEntry> entries;
};

}  // namespace velmora::store
