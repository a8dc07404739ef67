// The SQLite settings the store's connections run with, for the floors'
// bare connections: a floor that reads through a smaller cache, or without
// the map of the file, measures SQLite's settings rather than the store.
#pragma once

namespace bench {

// The store's writer: its log, its durability and its page cache.
inline constexpr const char* writerSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536";
// The store's readers: their page cache, and the file mapped.
inline constexpr const char* readerSettings =
    "PRAGMA cache_size = -16384; PRAGMA mmap_size = 1073741824";

}  // namespace bench
