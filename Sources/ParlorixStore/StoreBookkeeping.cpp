// A tool call's bookkeeping (its activity row and the handle's last use),
// written behind the call by a thread of the store's own.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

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

// Runs one statement's write inside the open transaction; false when the
// database refused it (a constraint, a full disk, a table taken away). SQLite
// then undoes that statement alone, or ends the whole transaction where it
// cannot: then nothing of the batch can be kept, and the error goes on.
template <class F>
bool unlessRefused(Connection& db, F&& write) {
  try {
    write();
    return true;
  } catch (const SQLiteError&) {
    if (::sqlite3_get_autocommit(db.handle()) != 0) throw;
    return false;
  }
}

constexpr int activityColumns = 7;

// Rows per INSERT of a batch, largest first. Each statement on the activity
// table also reads and rewrites the table's autoincrement counter and goes
// through SQLite's setup and end of a statement, and each took a kept
// statement from the connection by its text: one row a statement was most
// of the bookkeeping thread's time with many agents at once. The fixed
// sizes keep the kept statements to a few texts.
constexpr std::array<std::size_t, 4> rowsPerInsert{64, 16, 4, 1};

// The INSERT of `rows` activity rows, in the order of their parameters.
std::string insertActivityText(std::size_t rows) {
  std::string text =
      "INSERT INTO rx_activity (at, handle, agent, tool, chat, outcome, detail) VALUES ";
  for (std::size_t row = 0; row < rows; ++row)
    text += row == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
  return text;
}

const std::string& insertActivityStatement(std::size_t sizeIndex) {
  static const std::array<std::string, rowsPerInsert.size()> texts = [] {
    std::array<std::string, rowsPerInsert.size()> made;
    for (std::size_t i = 0; i < rowsPerInsert.size(); ++i)
      made[i] = insertActivityText(rowsPerInsert[i]);
    return made;
  }();
  return texts[sizeIndex];
}

// The text read in place: the row outlives the statement's run.
std::optional<Borrowed> inPlace(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Borrowed{*text};
}

// Binds the row to the parameters after `before`; the row must stay as it
// is until the statement is reset.
void bindActivity(Statement& statement, int before, const ActivityEntry& row) {
  statement.bind(before + 1, row.at);
  statement.bind(before + 2, inPlace(row.handle));
  statement.bind(before + 3, inPlace(row.agent));
  statement.bind(before + 4, Borrowed{row.tool});
  statement.bind(before + 5, inPlace(row.chat));
  statement.bind(before + 6, Borrowed{row.outcome});
  statement.bind(before + 7, inPlace(row.detail));
}

// The rows in their order, as few statements as the sizes allow. A refused
// statement's rows are written again one a statement, so that a refused row
// is left out rather than taking the others with it, as a call's own write
// failing never failed the call.
void insertActivities(Connection& db, std::span<const ActivityEntry> rows) {
  std::size_t next = 0;
  for (std::size_t size = 0; size < rowsPerInsert.size() && next < rows.size(); ++size) {
    const std::size_t count = rowsPerInsert[size];
    if (rows.size() - next < count) continue;
    auto statement = db.prepare(insertActivityStatement(size));
    for (; rows.size() - next >= count; next += count) {
      const bool written = unlessRefused(db, [&] {
        for (std::size_t row = 0; row < count; ++row)
          bindActivity(statement, static_cast<int>(row) * activityColumns, rows[next + row]);
        statement.run();
      });
      statement.reset();
      if (!written && count > 1) {
        for (std::size_t row = 0; row < count; ++row)
          unlessRefused(db, [&] { bookkeeping::insertActivity(db, rows[next + row]); });
      }
    }
  }
}

}  // namespace

namespace bookkeeping {

void insertActivity(Connection& db, const ActivityEntry& row) {
  auto statement = db.prepare(insertActivityStatement(rowsPerInsert.size() - 1));
  bindActivity(statement, 0, row);
  statement.run();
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
      // The next batch is likely as large: grown from nothing, the queue
      // moved every entry it held at each doubling, under the lock the
      // calls queue behind.
      queued_.activity.reserve(taken.activity.size());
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
    // The whole batch in the write's one transaction, with no savepoint of
    // its own: a savepoint around the batch kept a copy of every page the
    // batch changed, which with many agents outgrew SQLite's memory for it
    // and went to a temporary file created, written and removed at every
    // batch. SQLite undoes a refused statement by itself.
    insertActivities(db, taken.activity);
    for (const auto& row : handles)
      unlessRefused(db, [&] {
        if (row.text)
          replaceHandle(db, row.entry->digest, row.entry->id, *row.text);
        else
          deleteHandleRow(db, row.entry->digest);
      });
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
