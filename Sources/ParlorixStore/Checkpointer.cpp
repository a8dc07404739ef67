#include "ParlorixStore/Checkpointer.hpp"

#include <sqlite3.h>

namespace parlorix {

Checkpointer::Checkpointer(Connection& writer, const std::string& path)
    : writer_(writer), own_(std::make_unique<Connection>(path, false)), thread_([this] { run(); }) {
  // The hook replaces SQLite's automatic checkpoint on this connection.
  countWrites(writer_.handle());
  written_.store(0, std::memory_order_relaxed);
  sqlite3_wal_hook(writer_.handle(), &Checkpointer::committed, this);
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_hook(writer_.handle(), nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Checkpointer::countWrites(sqlite3* db) {
  // SQLite's count of pages the connection wrote: in this mode, log frames.
  // Not the log's own size, which starts over after a fold and so would
  // undercount a commit that makes it larger than it was before.
  int written = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 0);
  const auto now = static_cast<unsigned>(written);  // it may wrap
  written_.fetch_add(now - cacheWrites_, std::memory_order_relaxed);
  cacheWrites_ = now;
}

int Checkpointer::committed(void* self, sqlite3* db, const char* schema, int frames) {
  auto& checkpointer = *static_cast<Checkpointer*>(self);
  checkpointer.countWrites(db);
  if (frames >= boundFrames) {
    // On the writer, inside its commit: what SQLite's own hook would do.
    // The thread may be folding this very moment and hold the checkpoint,
    // which would make this one do nothing and the log grow on; so its
    // round ends first. No commit comes in meanwhile, so this checkpoint
    // folds the rest and the next write starts the log over.
    checkpointer.waitUntilIdle();
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= wakeFrames) {
    // Counted in frames written since the last wake, not from the log's
    // start: while a reader holds an older snapshot the log cannot start
    // over, and a wake at every commit past the mark would fold (and sync)
    // after each one.
    const auto now = checkpointer.written_.load(std::memory_order_relaxed);
    if (now - checkpointer.writtenAtWake_ < wakeFrames) return SQLITE_OK;
    checkpointer.writtenAtWake_ = now;
    {
      std::lock_guard lock(checkpointer.mutex_);
      checkpointer.due_ = true;
    }
    checkpointer.wake_.notify_one();
  }
  return SQLITE_OK;
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || due_; });
    if (stop_) return;
    due_ = false;
    running_ = true;
    lock.unlock();
    if (!readFile_) {
      // A connection learns that the file keeps a write-ahead log when it
      // first reads it; until then a checkpoint on it folds nothing.
      readFile_ = sqlite3_exec(own_->handle(), "SELECT 1 FROM sqlite_master LIMIT 1", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
    }
    // A passive checkpoint never waits for the writer or the readers; what
    // it cannot fold now is folded the next time. Its failure (a full disk)
    // leaves the log as it is, which stays valid.
    sqlite3_wal_checkpoint_v2(own_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    running_ = false;
    ++rounds_;
    if (!due_) idle_.notify_all();
  }
}

std::uint64_t Checkpointer::rounds() {
  std::lock_guard lock(mutex_);
  return rounds_;
}

void Checkpointer::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return stop_ || (!due_ && !running_); });
}

}  // namespace parlorix
