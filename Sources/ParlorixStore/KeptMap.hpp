// A VFS over SQLite's default one for the store's read-only connections,
// which keeps a connection's map of the database file across commits.
//
// SQLite drops a connection's page cache and unmaps its map of the file at
// the first read after any other connection's commit, and maps the file
// again at its next page. With live ingest that is nearly every read; each
// unmap stops every thread of the process to flush its address translations
// and takes the process's map lock, which every page fault of every other
// reader then waits on, and the next read faults each page in again. Pages
// of the file do not change under a reader's snapshot (the checkpoint only
// writes frames no reader still needs), and a shared map shows every write
// to the file at once, so the map stays valid while the file keeps its
// size. It is dropped as SQLite asks only when the file has shrunk (a
// checkpoint after a VACUUM), or when it has grown by more than a little,
// so that the map covers the file again; pages past the map are read from
// the file as they are without a map.
#pragma once

#include <cstdint>

namespace parlorix::keptmap {

// The VFS's name for `sqlite3_open_v2`; registered, not as the default, at
// the first call. Connections opened for writing pass through it unchanged.
const char* vfsName();

// How many times a read-only connection through it has dropped its map
// because SQLite asked and the file's size had changed too much.
std::uint64_t mapsDropped();
// How many times it kept a map that SQLite asked to drop.
std::uint64_t mapsKept();

}  // namespace parlorix::keptmap
