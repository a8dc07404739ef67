// The store's database handle: one writer connection and a few reader
// connections over a file in write-ahead-log mode, or one connection for an
// in-memory database. Writes are serialised on the writer; reads run on
// readers beside them and each sees one committed snapshot.
//
// Every run is one transaction: committed when the function returns, rolled
// back when it throws, and the exception passes through unchanged. Safe to
// call from any number of threads. Inside `together` a thread's reads share
// one transaction instead.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ParlorixStore/Checkpointer.hpp"
#include "ParlorixStore/SQLite.hpp"

namespace parlorix {

class ConnectionPool {
 public:
  // Opens or creates the file with the connection settings of the store.
  static std::unique_ptr<ConnectionPool> file(const std::string& path);
  // A private in-memory database on a single connection.
  static std::unique_ptr<ConnectionPool> memory();

  // The writer outside any lock, for the migrations while nothing else can
  // reach the pool yet.
  Connection& writerForSetup() { return *writer_; }

  // Waits for the checkpointer to fold what the writes so far woke it for;
  // at once for the in-memory database, which has no log.
  void waitForCheckpoint() {
    if (checkpointer_) checkpointer_->waitUntilIdle();
  }
  // Puts every commit so far on the disk: syncs the writer's log, which the
  // store otherwise syncs only at checkpoints (a power cut may take the last
  // commits with it). At once for the in-memory database. Throws when the
  // sync fails.
  void syncLog();
  // Frames the writer has appended to the log; none for the in-memory database.
  std::int64_t writtenFrames() const { return checkpointer_ ? checkpointer_->writtenFrames() : 0; }
  // For tests: called on the reading thread before each read takes its
  // connection. Set it while no other thread uses the pool.
  void setReadHook(std::function<void()> hook) { readHook_ = std::move(hook); }

  // Runs `body` with every read this thread makes of the pool meanwhile on
  // one reader and one snapshot. A reader's page cache is dropped at the
  // first read after any commit (and its map of the file with it, which
  // every other thread of the process then pays for), so a tool's many
  // small reads cost one drop instead of one each. A write of this thread
  // ends the shared snapshot, so that a read after it sees it. A run inside
  // another joins it.
  template <class F>
  decltype(auto) together(F&& body) {
    if (path_.empty() || shared() != nullptr) return body();
    Shared scope(*this);
    return body();
  }

  template <class F>
  decltype(auto) write(F&& body) {
    if (auto* scope = shared(); scope != nullptr && scope->reading == 0) scope->transaction.reset();
    std::lock_guard lock(writerMutex_);
    return inTransaction(*writer_, Transaction::Mode::immediate, body);
  }

  template <class F>
  decltype(auto) read(F&& body) {
    if (readHook_) readHook_();
    if (path_.empty()) {
      std::lock_guard lock(writerMutex_);
      return inTransaction(*writer_, Transaction::Mode::deferred, body);
    }
    if (auto* scope = shared()) {
      if (!scope->lease) scope->lease.emplace(*this);
      Connection& connection = *scope->lease->connection;
      if (!scope->transaction) scope->transaction.emplace(connection, Transaction::Mode::deferred);
      ++scope->reading;
      struct Done {
        Shared& scope;
        ~Done() { --scope.reading; }
      } done{*scope};
      return body(connection);
    }
    Lease lease(*this);
    return inTransaction(*lease.connection, Transaction::Mode::deferred, body);
  }

 private:
  static constexpr std::size_t maxReaders = 4;

  // A reader connection borrowed for one read; returned on destruction.
  struct Lease {
    explicit Lease(ConnectionPool& pool);
    ~Lease();
    ConnectionPool& pool;
    std::unique_ptr<Connection> connection;
  };

  // A thread's run of `together`: the reader it took at its first read and
  // the read transaction open on it, if any. Runs on other pools are kept
  // in the chain below it.
  struct Shared {
    explicit Shared(ConnectionPool& pool) : pool(pool), outer(current_) { current_ = this; }
    ~Shared() {
      transaction.reset();
      lease.reset();
      current_ = outer;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ConnectionPool& pool;
    Shared* outer;
    std::optional<Lease> lease;
    std::optional<Transaction> transaction;
    int reading = 0;  // reads under way on it: a write inside one leaves it open
  };
  static inline thread_local Shared* current_ = nullptr;
  Shared* shared() const {
    for (auto* scope = current_; scope != nullptr; scope = scope->outer) {
      if (&scope->pool == this) return scope;
    }
    return nullptr;
  }

  template <class F>
  static decltype(auto) inTransaction(Connection& connection, Transaction::Mode mode, F& body) {
    Transaction transaction(connection, mode);
    if constexpr (std::is_void_v<decltype(body(connection))>) {
      body(connection);
      transaction.commit();
    } else {
      auto result = body(connection);
      transaction.commit();
      return result;
    }
  }

  std::unique_ptr<Connection> openReader();

  std::string path_;  // empty for the in-memory database
  std::mutex writerMutex_;
  std::unique_ptr<Connection> writer_;
  std::function<void()> readHook_;
  // After the writer, so that it stops before the writer closes.
  std::unique_ptr<Checkpointer> checkpointer_;

  std::mutex readersMutex_;
  std::condition_variable readerReturned_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  std::size_t openReaders_ = 0;
};

}  // namespace parlorix
