#include "ParlorixStore/PageCache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <vector>

namespace parlorix::pagecache {

namespace {

sqlite3_pcache_methods2 inner{};

// One connection's cache. SQLite calls a cache's methods from one thread at
// a time (its connection's), so its state needs no lock of its own.
struct Cache {
  sqlite3_pcache* inner = nullptr;
  // No page numbered above this came in by a fetch since the last drop.
  unsigned highest = 0;
  // Pages renumbered above `highest` and not renumbered away since.
  std::vector<unsigned> above;
};

// Past this many pages renumbered above the fetched ones (SQLite parks one
// at a time), the layer stops keeping them apart and lets the next drop
// through.
constexpr std::size_t keptAbove = 16;

Cache* of(sqlite3_pcache* cache) {
  return reinterpret_cast<Cache*>(cache);
}

int init(void*) {
  return inner.xInit(inner.pArg);
}

void shutdown(void*) {
  inner.xShutdown(inner.pArg);
}

sqlite3_pcache* create(int pageSize, int extra, int purgeable) {
  auto* cache = new (std::nothrow) Cache();
  if (cache == nullptr) return nullptr;
  cache->inner = inner.xCreate(pageSize, extra, purgeable);
  if (cache->inner == nullptr) {
    delete cache;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(cache);
}

void cacheSize(sqlite3_pcache* cache, int pages) {
  inner.xCachesize(of(cache)->inner, pages);
}

int pageCount(sqlite3_pcache* cache) {
  return inner.xPagecount(of(cache)->inner);
}

sqlite3_pcache_page* fetch(sqlite3_pcache* cache, unsigned key, int create) {
  auto* self = of(cache);
  // A fetch that may create counts whether it created or found the page.
  if (create != 0) self->highest = std::max(self->highest, key);
  return inner.xFetch(self->inner, key, create);
}

void unpin(sqlite3_pcache* cache, sqlite3_pcache_page* page, int discard) {
  inner.xUnpin(of(cache)->inner, page, discard);
}

void rekey(sqlite3_pcache* cache, sqlite3_pcache_page* page, unsigned from, unsigned to) {
  auto* self = of(cache);
  if (auto kept = std::find(self->above.begin(), self->above.end(), from);
      kept != self->above.end()) {
    self->above.erase(kept);
  }
  if (to > self->highest) {
    if (self->above.size() < keptAbove) {
      self->above.push_back(to);
    } else {
      self->highest = std::max(self->highest, to);
    }
  }
  inner.xRekey(self->inner, page, from, to);
}

void truncate(sqlite3_pcache* cache, unsigned limit) {
  auto* self = of(cache);
  const bool beyond = limit == 0 || self->highest >= limit ||
                      std::any_of(self->above.begin(), self->above.end(),
                                  [&](unsigned key) { return key >= limit; });
  if (!beyond) return;
  inner.xTruncate(self->inner, limit);
  self->highest = limit == 0 ? 0 : std::min(self->highest, limit - 1);
  std::erase_if(self->above, [&](unsigned key) { return key >= limit; });
}

void destroy(sqlite3_pcache* cache) {
  auto* self = of(cache);
  inner.xDestroy(self->inner);
  delete self;
}

void shrink(sqlite3_pcache* cache) {
  inner.xShrink(of(cache)->inner);
}

}  // namespace

bool install() {
  if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner) != SQLITE_OK || inner.xCreate == nullptr)
    return false;
  static sqlite3_pcache_methods2 layer{};
  layer.iVersion = 1;
  layer.pArg = nullptr;
  layer.xInit = init;
  layer.xShutdown = shutdown;
  layer.xCreate = create;
  layer.xCachesize = cacheSize;
  layer.xPagecount = pageCount;
  layer.xFetch = fetch;
  layer.xUnpin = unpin;
  layer.xRekey = rekey;
  layer.xTruncate = truncate;
  layer.xDestroy = destroy;
  layer.xShrink = shrink;
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &layer) == SQLITE_OK;
}

}  // namespace parlorix::pagecache
