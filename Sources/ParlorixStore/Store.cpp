#include "ParlorixStore/Store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ParlorixStore/Bookkeeper.hpp"
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Migrations.hpp"

namespace parlorix {

namespace {

// SQLite gives the log and shared-memory files the main file's mode, and the
// log holds the same messages; so a new file is made private before SQLite
// first writes to it, not only once the migrations are done.
void createPrivately(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace

// Indexes queued message texts on a thread of its own, a few hundred per
// write, so that an ingest never waits for the search index and other
// writes interleave with the indexing. Stops with the store; what is still
// queued then is indexed after the next opening.
class Store::Indexer {
 public:
  static constexpr std::chrono::milliseconds gathering{100};

  explicit Indexer(Store& store) : store_(store), thread_([this] { run(); }) {}
  ~Indexer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Told once per gathering: every live message's ingest calls this, and
  // each telling woke the thread only to go on waiting.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      if (queued_) return;
      queued_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || queued_; });
      // Live messages come one write at a time; gathered for a moment they
      // go into the index in one write, one new segment of the index, and
      // not one each (which at a million messages made the index's merging
      // most of a live message's cost).
      wake_.wait_for(lock, gathering, [&] { return stop_; });
      if (stop_) return;
      queued_ = false;
      lock.unlock();
      try {
        while (!stopping() && store_.indexQueuedTexts()) {
        }
      } catch (const std::exception&) {
        // A failing write (a full disk): the texts stay queued, search still
        // finds them, and the next ingest tries again.
      }
      lock.lock();
    }
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  Store& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool queued_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts running at once
};

Store::Store(const std::string& path, Clock clock, TextIndexing indexing)
    : clock_(std::move(clock)) {
  createPrivately(path);
  writer_ = ConnectionPool::file(path);
  migrate(writer_->writerForSetup());
  // Whatever mode the file had before; a failure to change it is not fatal.
  (void)::chmod(path.c_str(), 0600);
  if (indexing == TextIndexing::background) {
    indexer_ = std::make_unique<Indexer>(*this);
    if (queuedTexts(1) > 0) indexer_->wake();
  }
  startBookkeeping();
}

Store::Store(InMemory, Clock clock) : clock_(std::move(clock)) {
  writer_ = ConnectionPool::memory();
  migrate(writer_->writerForSetup());
  indexInline_ = true;
  while (indexQueuedTexts(4096)) {
  }
}

Store::~Store() = default;

void Store::textsQueued(Connection& connection) {
  if (!indexInline_) return;
  while (indexQueued(connection, 4096)) {
  }
}

void Store::wakeIndexer() {
  if (indexer_) indexer_->wake();
}

bool Store::indexQueued(Connection& db, std::int64_t limit) {
  // The first `limit` queued messages: what the index still holds for each
  // goes out, its text as it now is goes in (a message gone has none).
  struct Queued {
    std::int64_t message;
    std::optional<std::string> indexed;
    std::optional<std::string> text;
  };
  std::vector<Queued> queued;
  {
    auto select = db.prepare(
        "SELECT q.message, q.indexed, m.text FROM (SELECT message, indexed FROM "
        "wa_message_trigrams_queue ORDER BY message LIMIT ?) q "
        "LEFT JOIN wa_message m ON m.rowid = q.message");
    select.with(limit);
    while (select.step())
      queued.push_back(Queued{select.int64(0), select.optionalText(1), select.optionalText(2)});
  }
  if (queued.empty()) return false;
  auto remove = db.prepare(
      "INSERT INTO wa_message_trigrams (wa_message_trigrams, rowid, text) VALUES ('delete', ?, ?)");
  auto add = db.prepare("INSERT INTO wa_message_trigrams (rowid, text) VALUES (?, ?)");
  for (const auto& each : queued) {
    if (auto folded = fold(each.indexed)) {
      remove.reset();
      remove.with(each.message, *folded).run();
    }
    if (auto folded = fold(each.text)) {
      add.reset();
      add.with(each.message, *folded).run();
    }
  }
  // Earlier builds kept each text's fold in the row; it goes as the row is
  // indexed, and its room serves later rows.
  db.prepare(
        "UPDATE wa_message SET foldedText = NULL WHERE rowid BETWEEN ? AND ? "
        "AND foldedText IS NOT NULL")
      .with(queued.front().message, queued.back().message)
      .run();
  db.prepare("DELETE FROM wa_message_trigrams_queue WHERE message <= ?")
      .with(queued.back().message)
      .run();
  return db.prepare("SELECT 1 FROM wa_message_trigrams_queue LIMIT 1").step();
}

bool Store::indexQueuedTexts(std::int64_t limit) {
  return writer_->write([&](Connection& db) { return indexQueued(db, limit); });
}

std::int64_t Store::queuedTexts(std::int64_t limit) const {
  return writer_->read([&](Connection& db) {
    auto count =
        db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM wa_message_trigrams_queue LIMIT ?)");
    count.with(limit);
    return count.step() ? count.int64(0) : 0;
  });
}

void Store::syncToDisk() {
  writer_->syncLog();
}

void Store::waitForCheckpoint() const {
  writer_->waitForCheckpoint();
}

std::int64_t Store::writtenFrames() const {
  return writer_->writtenFrames();
}

Date Store::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

}  // namespace parlorix
