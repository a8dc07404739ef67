// Syncing a database's write-ahead log to the disk by its path, on a thread
// of its own, so that the connection that wrote it goes on meanwhile.
//
// Threading: syncLog blocks the thread that calls it. syncLogLater may be
// called from any thread; its syncs run one at a time on the process's one
// log-syncing thread (an Asio thread pool of one, joined at exit), and its
// done callback runs there.
#pragma once

#include <exception>
#include <functional>
#include <string>

struct sqlite3_vfs;

namespace velmora::store::sqlstore {

// A log file as its connection's file layer names it.
struct LogFile {
  sqlite3_vfs* vfs = nullptr;
  std::string path;
};

// Opens the log through its file layer (so that a layer that watches or
// changes syncs sees this one too), syncs it and closes it. A missing file
// needs nothing: the log is removed only after a checkpoint that synced the
// database file. Throws velmora::Error when it cannot be opened or synced.
void syncLog(const LogFile& log);

// Runs syncLog(log) on the log-syncing thread, then done with its failure
// (null when synced). done must not throw.
void syncLogLater(LogFile log, std::function<void(std::exception_ptr)> done);

}  // namespace velmora::store::sqlstore
