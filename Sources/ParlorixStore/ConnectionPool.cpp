#include "ParlorixStore/ConnectionPool.hpp"

#include <sqlite3.h>

#include "ParlorixStore/KeptMap.hpp"
#include "ParlorixStore/LogWrites.hpp"

namespace parlorix {

namespace {
constexpr int busyTimeoutMilliseconds = 5000;
// A heavy user's indexes outgrow SQLite's small default page cache; each
// miss is a read of the file (or its log). The writer holds more, since
// ingest touches every index of the message table; readers map the file,
// and keep the map across the writer's commits.
constexpr const char* writerCache = "PRAGMA cache_size = -65536";
constexpr const char* readerCache = "PRAGMA cache_size = -16384";
constexpr const char* readerMap = "PRAGMA mmap_size = 1073741824";
}  // namespace

std::unique_ptr<ConnectionPool> ConnectionPool::file(const std::string& path) {
  auto pool = std::unique_ptr<ConnectionPool>(new ConnectionPool());
  pool->path_ = path;
  // The writer's log frames go to the file in large runs (LogWrites.hpp).
  pool->writer_ = std::make_unique<Connection>(path, false, logWritesVfs());
  Connection& writer = *pool->writer_;
  writer.setBusyTimeout(busyTimeoutMilliseconds);
  writer.execute("PRAGMA journal_mode = WAL");
  // A commit is in the log when it returns, so a killed process keeps it;
  // what must survive a power cut as well (an event the service is told is
  // stored) is synced on purpose, once for many commits (syncLog).
  writer.execute("PRAGMA synchronous = NORMAL");
  writer.execute("PRAGMA foreign_keys = ON");
  writer.execute(writerCache);
  pool->checkpointer_ = std::make_unique<Checkpointer>(writer, path);
  return pool;
}

void ConnectionPool::syncLog() {
  if (path_.empty()) return;
  std::lock_guard lock(writerMutex_);
  // The writer's log as SQLite holds it open. Folded into the database file
  // and started again since a commit, it still holds that commit: a
  // checkpoint syncs the database file before the log restarts.
  sqlite3_file* log = nullptr;
  writer_->check(
      sqlite3_file_control(writer_->handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log));
  if (log == nullptr || log->pMethods == nullptr) return;
  writer_->check(log->pMethods->xSync(log, SQLITE_SYNC_NORMAL));
}

std::unique_ptr<ConnectionPool> ConnectionPool::memory() {
  auto pool = std::unique_ptr<ConnectionPool>(new ConnectionPool());
  pool->writer_ = std::make_unique<Connection>(":memory:", false);
  pool->writer_->execute("PRAGMA foreign_keys = ON");
  return pool;
}

std::unique_ptr<Connection> ConnectionPool::openReader() {
  // Through the VFS that keeps the reader's map of the file across commits.
  auto reader = std::make_unique<Connection>(path_, true, keptmap::vfsName());
  reader->setBusyTimeout(busyTimeoutMilliseconds);
  reader->execute("PRAGMA foreign_keys = ON");
  reader->execute(readerCache);
  reader->execute(readerMap);
  return reader;
}

ConnectionPool::Lease::Lease(ConnectionPool& pool) : pool(pool) {
  std::unique_lock lock(pool.readersMutex_);
  for (;;) {
    if (!pool.idleReaders_.empty()) {
      connection = std::move(pool.idleReaders_.back());
      pool.idleReaders_.pop_back();
      return;
    }
    if (pool.openReaders_ < maxReaders) {
      ++pool.openReaders_;
      lock.unlock();
      try {
        connection = pool.openReader();
      } catch (...) {
        lock.lock();
        --pool.openReaders_;
        pool.readerReturned_.notify_one();
        throw;
      }
      return;
    }
    pool.readerReturned_.wait(lock);
  }
}

ConnectionPool::Lease::~Lease() {
  std::lock_guard lock(pool.readersMutex_);
  pool.idleReaders_.push_back(std::move(connection));
  pool.readerReturned_.notify_one();
}

}  // namespace parlorix
