// The thread that writes a tool call's bookkeeping behind the call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace bookkeeping {

struct ActivityEntry {
  double at = 0;
  std::optional<std::string> handle;
  std::optional<std::string> agent;
  std::string tool;
  std::optional<std::string> chat;
  std::string outcome;
  std::optional<std::string> detail;
};

struct HandleEntry {
  std::string digest;
  std::string id;
  // Encoded when it is written; none when the handle's row is to go.
  std::unique_ptr<Store::LaterRecord> record;
};

struct Queued {
  std::vector<ActivityEntry> activity;
  std::vector<HandleEntry> handles;  // one per digest, its newest record
  bool empty() const { return activity.empty() && handles.empty(); }
  std::size_t size() const { return activity.size() + handles.size(); }
};

// The rows themselves, written at once or from the queue.
void insertActivity(Connection& db, const ActivityEntry& row);
void replaceHandle(Connection& db, const std::string& digest, const std::string& id,
                   const std::string& text);
void deleteHandleRow(Connection& db, const std::string& digest);

}  // namespace bookkeeping

class Store::Bookkeeper {
 public:
  // How long an entry waits for others to share its transaction, and how
  // many make the thread write at once.
  static constexpr std::chrono::milliseconds interval{20};
  static constexpr std::size_t enough = 512;

  explicit Bookkeeper(ConnectionPool& pool);
  // Writes what is still queued.
  ~Bookkeeper();
  Bookkeeper(const Bookkeeper&) = delete;
  Bookkeeper& operator=(const Bookkeeper&) = delete;

  void add(bookkeeping::ActivityEntry entry);
  // Hands `fill` the queued record of the digest to replace, or an empty
  // one for a digest not queued yet.
  void add(const std::string& digest, const std::string& id,
           const std::function<void(std::unique_ptr<Store::LaterRecord>&)>& fill);
  // The digest's row is deleted in its place in the queue, so a record
  // queued before for it is not written at all.
  void remove(const std::string& digest);

  // Writes what is queued, in a write of its own; nothing when the queue is
  // empty. The queue is taken inside the write, so that a write of the same
  // rows that comes after it in the writer's order also lands after it.
  void flush();

 private:
  void run();
  // Whether the entry just queued is one the thread waits for; under the
  // lock.
  bool wakes() const { return queued_.size() == 1 || queued_.size() >= enough; }

  ConnectionPool& pool_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bookkeeping::Queued queued_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts running at once
};

}  // namespace parlorix
