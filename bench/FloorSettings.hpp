// The SQLite settings the store's connections run with, for the floors'
// bare connections: a floor that reads through a smaller cache, without the
// map of the file, or with SQLite's lock around every call of a connection
// that one thread uses, measures SQLite's settings rather than the store.
// Runs on its caller's thread.
#pragma once

#include <sqlite3.h>

#include "ParlorixStore/SQLite.hpp"

namespace bench {

// Opens a floor's connection as the store opens its own: SQLite set up as
// the store sets it up (no memory statistics, its page cache layer), and no
// mutex for a connection only its opener uses (each call of a connection
// in SQLite's default mode takes one: a few thousand per page of 50 rows).
inline int openLikeTheStore(const char* path, sqlite3** db, bool readOnly) {
  parlorix::configureSQLite();
  const int flags = SQLITE_OPEN_NOMUTEX |
                    (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  return sqlite3_open_v2(path, db, flags, nullptr);
}

// The store's writer: its log, its durability and its page cache.
inline constexpr const char* writerSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536";
// The store's readers: their page cache, and the file mapped.
inline constexpr const char* readerSettings =
    "PRAGMA cache_size = -16384; PRAGMA mmap_size = 1073741824";

}  // namespace bench
