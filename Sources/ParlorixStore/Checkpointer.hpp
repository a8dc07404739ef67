// Folds the write-ahead log back into the database file on a thread of its
// own. SQLite's own checkpoint runs inside the commit that fills the log,
// with two fsyncs, so every few history batches an ingest would wait for the
// disk; here the writer only appends to the log and wakes this thread.
//
// A log that grows past a hard bound (the thread cannot keep up, or a long
// read pins old frames) is checkpointed by the writer itself, as SQLite
// would, so the log stays bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix {

class Checkpointer {
 public:
  // Frames appended to the log (pages of 4 KiB) that wake the thread, and
  // the bound past which the writer checkpoints in its commit.
  static constexpr int wakeFrames = 1000;
  static constexpr int boundFrames = 65536;

  // Watches the writer's commits; checkpoints on a connection of its own to
  // the same file.
  Checkpointer(Connection& writer, const std::string& path);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;

  // Returns once the thread has no checkpoint due or under way: what the
  // writer's commits woke it for has been folded as far as it could be.
  void waitUntilIdle();

  // Frames the writer's commits have appended to the log since opening.
  std::int64_t writtenFrames() const { return written_.load(std::memory_order_relaxed); }
  // Checkpoints the thread has run so far.
  std::uint64_t rounds();

  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  static int committed(void* self, struct sqlite3* db, const char* schema, int frames);
  // Adds the frames the writer wrote since its last count to written_.
  void countWrites(struct sqlite3* db);
  void run();

  Connection& writer_;
  std::unique_ptr<Connection> own_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool due_ = false;
  bool running_ = false;
  bool readFile_ = false;  // the thread's own: whether its connection has read the file
  bool stop_ = false;
  unsigned cacheWrites_ = 0;  // the writer's own: SQLite's page-write count at its last commit
  std::atomic<std::int64_t> written_{0};
  std::uint64_t rounds_ = 0;
  // The writer's own, read and written in its commits: the frames it had
  // written (written_) when it last woke the thread.
  std::int64_t writtenAtWake_ = 0;
  std::thread thread_;  // last: it starts running at once
};

}  // namespace parlorix
