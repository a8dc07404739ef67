#include "velmora/store/sqlstore/LogSync.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cerrno>
#include <memory>

#include "velmora/util/Error.hpp"

namespace velmora::store::sqlstore {

namespace {

// One thread for every database of the process: a sync waits on the disk,
// not on the CPU, and two syncs of one disk at once gain nothing. A
// function-local pool is joined when the process exits.
boost::asio::thread_pool& syncingThread() {
  static boost::asio::thread_pool thread(1);
  return thread;
}

}  // namespace

void syncLog(const LogFile& log) {
  // A file of our own rather than the connection's: the connection goes on
  // writing (and may close its file) while this runs on another thread.
  // The file at the path now is the one the commit wrote to, or that one
  // was removed after a checkpoint synced the database; either way what
  // the commit wrote is on the disk once this returns. The log holds no
  // locks of its own, so closing this descriptor releases none of the
  // connection's.
  if (::access(log.path.c_str(), F_OK) != 0 && errno == ENOENT) return;
  auto storage = std::make_unique<std::max_align_t[]>(
      (static_cast<std::size_t>(log.vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
      sizeof(std::max_align_t));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.get());
  file->pMethods = nullptr;
  // File names end in two NULs where SQLite makes them (no URI parameters
  // follow); the layer may look past the first.
  std::string name = log.path;
  name.push_back('\0');
  int opened = 0;
  const int rc =
      log.vfs->xOpen(log.vfs, name.c_str(), file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_WAL, &opened);
  int synced = rc;
  if (rc == SQLITE_OK) synced = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  if (file->pMethods) file->pMethods->xClose(file);
  if (rc != SQLITE_OK) {
    if (::access(log.path.c_str(), F_OK) != 0 && errno == ENOENT) return;
    throw Error(std::string("sql: the log could not be opened to sync: ") + sqlite3_errstr(rc));
  }
  if (synced != SQLITE_OK)
    throw Error(std::string("sql: the log could not be synced: ") + sqlite3_errstr(synced));
}

void syncLogLater(LogFile log, std::function<void(std::exception_ptr)> done) {
  boost::asio::post(syncingThread(), [log = std::move(log), done = std::move(done)] {
    std::exception_ptr failure;
    try {
      syncLog(log);
    } catch (...) {
      failure = std::current_exception();
    }
    done(failure);
  });
}

}  // namespace velmora::store::sqlstore
