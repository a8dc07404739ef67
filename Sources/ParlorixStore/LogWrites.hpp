// A file layer for the store's writer that hands SQLite's write-ahead log
// writes to the kernel in large runs. Private to the store's sources.
//
// SQLite writes each log frame as two calls (its 24-byte header, then its
// page), so a history batch of a few hundred pages cost about two thousand
// `pwrite` calls, a large share of its time. Through this layer the frames
// of a transaction gather in one buffer per log file and go out in runs of
// up to 64 KiB; a commit frame is never held back: the frames before it
// are written out first, and it is written through. A commit is therefore
// in the file, as before, when SQLite publishes it to readers, and a process
// that dies loses at most frames of a transaction that had not committed.
// Every other file (the database, its shared memory, journals) is the
// default layer's own file.
#pragma once

namespace parlorix {

// The name of the layer for `sqlite3_open_v2`, registered on first use.
const char* logWritesVfs();

}  // namespace parlorix
