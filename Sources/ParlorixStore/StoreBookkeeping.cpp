// A tool call's bookkeeping (its activity row and the handle's last use),
// written behind the call by a thread of the store's own.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ParlorixStore/Bookkeeper.hpp"
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

using bookkeeping::ActivityEntry;
using bookkeeping::deleteHandleRow;
using bookkeeping::HandleEntry;
using bookkeeping::insertActivity;
using bookkeeping::Queued;
using bookkeeping::replaceHandle;

// Runs a write inside the open transaction, undone whole when the database
// refuses any of it (a full disk, a table taken away); false then.
template <class F>
bool allOrNone(Connection& db, F&& write) {
  db.prepare("SAVEPOINT bookkeeping").run();
  try {
    write();
    db.prepare("RELEASE bookkeeping").run();
    return true;
  } catch (const SQLiteError&) {
    db.execute("ROLLBACK TO bookkeeping; RELEASE bookkeeping");
    return false;
  }
}

}  // namespace

namespace bookkeeping {

void insertActivity(Connection& db, const ActivityEntry& row) {
  db.prepare(
        "INSERT INTO rx_activity (at, handle, agent, tool, chat, outcome, detail) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .with(row.at, row.handle, row.agent, row.tool, row.chat, row.outcome, row.detail)
      .run();
}

void replaceHandle(Connection& db, const std::string& digest, const std::string& id,
                   const std::string& text) {
  db.prepare("INSERT OR REPLACE INTO rx_handle (digest, id, record) VALUES (?, ?, ?)")
      .with(digest, id, text)
      .run();
}

void deleteHandleRow(Connection& db, const std::string& digest) {
  db.prepare("DELETE FROM rx_handle WHERE digest = ?").with(digest).run();
}

}  // namespace bookkeeping

Store::Bookkeeper::Bookkeeper(ConnectionPool& pool) : pool_(pool), thread_([this] { run(); }) {}

Store::Bookkeeper::~Bookkeeper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  try {
    flush();
  } catch (const std::exception&) {
    // Closing with a failing disk: the last calls' bookkeeping is lost.
  }
}

// The thread is told only when it waits for something this entry brings:
// the first entry of a batch, or enough of them. Telling it at every call
// woke it at every call, only to wait again for the interval's end.
void Store::Bookkeeper::add(ActivityEntry entry) {
  std::lock_guard lock(mutex_);
  queued_.activity.push_back(std::move(entry));
  if (wakes()) wake_.notify_one();
}

void Store::Bookkeeper::add(const std::string& digest, const std::string& id,
                            const std::function<void(std::unique_ptr<LaterRecord>&)>& fill) {
  std::lock_guard lock(mutex_);
  for (auto& handle : queued_.handles) {
    if (handle.digest == digest) {
      handle.id = id;
      fill(handle.record);
      return;
    }
  }
  HandleEntry entry{digest, id, nullptr};
  fill(entry.record);
  queued_.handles.push_back(std::move(entry));
  if (wakes()) wake_.notify_one();
}

void Store::Bookkeeper::remove(const std::string& digest) {
  std::lock_guard lock(mutex_);
  for (auto& handle : queued_.handles) {
    if (handle.digest == digest) {
      handle.record.reset();
      return;
    }
  }
  queued_.handles.push_back(HandleEntry{digest, {}, nullptr});
  if (wakes()) wake_.notify_one();
}

void Store::Bookkeeper::flush() {
  {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return;
  }
  pool_.write([&](Connection& db) {
    Queued taken;
    {
      std::lock_guard lock(mutex_);
      std::swap(taken, queued_);
    }
    // Each record is encoded once, whichever way the rows are written; one
    // that cannot be goes unrecorded, as when the caller encoded it.
    struct HandleRow {
      const HandleEntry* entry;
      std::optional<std::string> text;  // none: the row is deleted
    };
    std::vector<HandleRow> handles;
    handles.reserve(taken.handles.size());
    for (const auto& handle : taken.handles) {
      if (!handle.record) {
        handles.push_back({&handle, std::nullopt});
        continue;
      }
      try {
        handles.push_back({&handle, handle.record->encoded()});
      } catch (const std::exception&) {
        continue;
      }
    }
    auto writeEach = [&](auto&& write) {
      for (const auto& row : taken.activity)
        write([&] { insertActivity(db, row); });
      for (const auto& row : handles)
        write([&] {
          if (row.text)
            replaceHandle(db, row.entry->digest, row.entry->id, *row.text);
          else
            deleteHandleRow(db, row.entry->digest);
        });
    };
    // The whole batch under one savepoint: a savepoint per row tripled the
    // statements of every call's bookkeeping. Only when the database refuses
    // a row are they written again each under its own, so that the refused
    // one is left out rather than taking the others with it, as a call's own
    // write failing never failed the call.
    if (!allOrNone(db, [&] { writeEach([](auto&& write) { write(); }); }))
      writeEach([&](auto&& write) { allOrNone(db, write); });
  });
}

void Store::Bookkeeper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    wake_.wait_for(lock, interval, [&] { return stop_ || queued_.size() >= enough; });
    if (stop_) return;
    lock.unlock();
    try {
      flush();
    } catch (const std::exception&) {
      // The transaction could not even begin (a full disk); its entries
      // are gone, as a failing call's own write was before.
    }
    lock.lock();
  }
}

void Store::startBookkeeping() {
  bookkeeper_ = std::make_unique<Bookkeeper>(*writer_);
}

void Store::logActivityLater(const std::optional<std::string>& handle,
                             const std::optional<std::string>& agent, const std::string& tool,
                             const std::optional<std::string>& chat, const std::string& outcome,
                             const std::optional<std::string>& detail) {
  if (!bookkeeper_) {
    logActivity(handle, agent, tool, chat, outcome, detail);
    return;
  }
  bookkeeper_->add(
      ActivityEntry{rows::unixSeconds(now()), handle, agent, tool, chat, outcome, detail});
}

void Store::queueHandle(const std::string& digest, const std::string& id,
                        const std::function<void(std::unique_ptr<LaterRecord>&)>& fill) {
  bookkeeper_->add(digest, id, fill);
}

void Store::deleteHandleLater(const std::string& digest) {
  if (!bookkeeper_) {
    deleteHandle(digest);
    return;
  }
  bookkeeper_->remove(digest);
}

void Store::flushBookkeeping() const {
  if (bookkeeper_) bookkeeper_->flush();
}

}  // namespace parlorix
