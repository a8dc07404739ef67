// The session database: a pool of SQLite connections with foreign keys, the
// WAL journal (synced at checkpoints and after the units asked to be
// durable, not at each commit) and a busy timeout
// set on each, the statement conventions of the store (numbered "$N"
// placeholders, every value bound) and units of work carried in the
// operation context.
//
// Every member may be called from any thread. Operations block on SQLite;
// callers on a strand hand them to a thread pool. Failures throw
// velmora::Error with SQLite's message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/store/sqlstore/LogSync.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/Error.hpp"

struct sqlite3;

namespace velmora::store::sqlstore {

using Bytes = std::vector<std::uint8_t>;

// What a query finds when it expects a row and there is none.
inline const Error ErrNoRows{"sql: no rows in result set"};

// One bound or read value. Byte strings are always BLOBs, texts TEXT.
struct SQLValue {
  std::variant<std::nullptr_t, std::int64_t, double, std::string, Bytes> value = nullptr;

  SQLValue() = default;
  SQLValue(std::nullptr_t) {}
  SQLValue(bool b) : value(std::int64_t{b ? 1 : 0}) {}
  SQLValue(int i) : value(std::int64_t{i}) {}
  SQLValue(long i) : value(std::int64_t{i}) {}
  SQLValue(long long i) : value(std::int64_t{i}) {}
  SQLValue(unsigned int i) : value(std::int64_t{i}) {}
  // Unsigned 64-bit values above the signed range do not fit SQLite's
  // integers; they are stored as their two's-complement bit pattern.
  SQLValue(unsigned long i) : value(static_cast<std::int64_t>(i)) {}
  SQLValue(unsigned long long i) : value(static_cast<std::int64_t>(i)) {}
  SQLValue(double d) : value(d) {}
  SQLValue(const char* s) : value(std::string(s)) {}
  SQLValue(std::string s) : value(std::move(s)) {}
  SQLValue(std::string_view s) : value(std::string(s)) {}
  SQLValue(Bytes b) : value(std::move(b)) {}
  SQLValue(std::span<const std::uint8_t> b) : value(Bytes(b.begin(), b.end())) {}
  template <std::size_t N>
  SQLValue(const std::array<std::uint8_t, N>& b) : value(Bytes(b.begin(), b.end())) {}
  template <class T>
  SQLValue(const std::optional<T>& v) {
    if (v) *this = SQLValue(*v);
  }

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
};

using Args = std::vector<SQLValue>;

// One result row.
class Row {
 public:
  explicit Row(std::vector<SQLValue> columns) : columns_(std::move(columns)) {}
  std::size_t size() const { return columns_.size(); }
  bool isNull(std::size_t i) const { return columns_.at(i).isNull(); }
  // NULL reads as 0, "" or no bytes; other types convert as SQLite does.
  std::int64_t int64(std::size_t i) const;
  bool boolean(std::size_t i) const { return int64(i) != 0; }
  std::string text(std::size_t i) const;
  std::optional<std::string> optText(std::size_t i) const;
  Bytes blob(std::size_t i) const;
  std::optional<Bytes> optBlob(std::size_t i) const;
  const SQLValue& at(std::size_t i) const { return columns_.at(i); }

 private:
  std::vector<SQLValue> columns_;
};

// Rewrites every "$" directly followed by a digit into "?" (so "$12" runs as
// the numbered parameter "?12"), outside quoted literals, identifiers and
// comments.
std::string rewritePlaceholders(std::string_view sql);

struct OpenOptions {
  bool foreignKeys = true;
  bool wal = true;
  int busyTimeoutMillis = 10000;
  // Idle connections kept for reuse; more may be open while busy.
  std::size_t maxIdle = 4;
  // Sees the text of every statement before it runs (after the placeholder
  // rewrite); for diagnostics and tests.
  std::function<void(const std::string&)> trace;
};

class Connection;
class SQLTransaction;

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens (creating when missing) the file at address, a path or a "file:"
  // URI. A created file gets mode 0600 and missing folders 0700, since it
  // holds private keys. Throws when the first connection cannot be opened.
  static std::shared_ptr<Database> open(const std::string& address, OpenOptions options = {});
  ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement; returns the number of rows it changed.
  std::int64_t exec(const Context& ctx, std::string_view sql, const Args& args = {});
  // Runs an INSERT of one row and returns the row's rowid; throws when it
  // inserted none. Cheaper than RETURNING, which gathers its rows first.
  std::int64_t insertRow(const Context& ctx, std::string_view sql, const Args& args = {});
  // Runs a query and reads all its rows.
  std::vector<Row> query(const Context& ctx, std::string_view sql, const Args& args = {});
  // The first row, or none.
  std::optional<Row> queryRow(const Context& ctx, std::string_view sql, const Args& args = {});
  // Runs several statements without values (a schema script).
  void execScript(const Context& ctx, std::string_view script);

  // Runs work in one transaction carried by the context it is given. When ctx
  // already carries a transaction of this database, or this thread is inside
  // one (the work of a unit runs synchronously on the thread that began it),
  // work joins it and the outer unit decides; so does every statement run
  // on that thread meanwhile, whatever its context. Otherwise: a failed begin throws the begin
  // error; an exception from work rolls back and is rethrown unchanged; a failed commit throws the
  // commit error.
  void doTxn(const Context& ctx, const std::function<void(const Context&)>& work);
  // As doTxn, and the unit's commit is on the disk (the log synced) before
  // it returns and before its afterCommit waiters run; a failed sync throws
  // as a failed commit does. Joining an outer unit, it has that unit's
  // commit synced. For what another party is told about once committed:
  // a power cut may otherwise take the last commits with it.
  void doSyncedTxn(const Context& ctx, const std::function<void(const Context&)>& work);
  // A unit committed whose sync its caller makes (doTxnSyncingLater): the
  // log its commit went to (for syncLogLater), without a path when nothing
  // is to be synced, and its afterCommit waiters, for the caller to run
  // once the log is synced.
  struct UnsyncedCommit {
    LogFile log;
    std::vector<std::function<void()>> waiters;
  };
  // As doTxn, but when the unit was asked to be synced (a doSyncedTxn
  // joined it), neither the sync nor the waiters run here: they are handed
  // back, so that the caller can sync the log on another thread
  // (syncLogLater) while this connection goes on writing. Joining an outer
  // unit, the outer unit decides and nothing is handed back.
  UnsyncedCommit doTxnSyncingLater(const Context& ctx,
                                   const std::function<void(const Context&)>& work);
  // Runs work as one step of the unit ctx or this thread is inside (a
  // savepoint): when work throws, only what it wrote is undone, with the
  // waiters it gave afterCommit, and the exception is rethrown; the unit
  // goes on. Outside any unit it is a unit of its own, as doTxn.
  void doStep(const Context& ctx, const std::function<void(const Context&)>& work);
  // Whether ctx carries a transaction of this database, which work run with
  // it joins (and whose commit the outer unit decides).
  bool inTransaction(const Context& ctx) const;
  // Runs fn once the unit of work that ctx or this thread is inside has
  // committed, on the committing thread; never when it rolls back. Outside
  // any unit, at once. fn must not throw.
  void afterCommit(const Context& ctx, std::function<void()> fn);

  // Closes every idle connection; later use fails with "sql: database is
  // closed". Safe to call twice.
  void close();

 private:
  Database(std::string address, OpenOptions options);
  friend class SQLTransaction;

  enum class Sync { Asked, Now, Later };
  UnsyncedCommit runUnit(const Context& ctx, const std::function<void(const Context&)>& work,
                         Sync sync);

  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> connection);
  // Runs fn on the context's transaction connection or a pooled one.
  template <class F>
  auto withConnection(const Context& ctx, F&& fn);

  std::string address_;
  OpenOptions options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  bool closed_ = false;
};

}  // namespace velmora::store::sqlstore
