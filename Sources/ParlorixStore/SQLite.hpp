// Thin RAII wrappers over SQLite's C API. Every failure throws SQLiteError
// carrying SQLite's own result code and message, so the caller sees the
// database's error unchanged.
//
// A Connection is not thread-safe: the pool hands each one to a single caller
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ParlorixCore/Account.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace parlorix {

// The error of a failing SQLite call: its extended result code and SQLite's
// message for it.
class SQLiteError : public std::runtime_error {
 public:
  SQLiteError(int code, const std::string& message);
  // The extended result code (SQLITE_CONSTRAINT_PRIMARYKEY, SQLITE_BUSY, ...).
  int code() const { return code_; }
  // The primary result code (the low byte of the extended one).
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

class Connection;

// Sets SQLite's process-wide options once, before its first use (they cannot
// change afterwards): SQLite's own count of the memory it holds is off, as
// it takes one process-wide mutex at every allocation and release of every
// connection, so a reader working beside the writer slowed it at each step;
// and the page cache is the store's layer over SQLite's own (PageCache.hpp).
// Called before any connection opens or any file layer is registered.
void configureSQLite();

// Text that SQLite reads in place rather than copying: it must stay alive
// and unchanged until the statement is reset, bound again or destroyed.
struct Borrowed {
  std::string_view text;
};

// An object of the caller's handed to the store's own SQL functions
// (SQLite's pointer binding): SQL sees NULL, and only a function that asks
// for the same type name gets the address. The object must outlive the
// statement's steps.
struct Pointer {
  void* address;
  const char* type;
};

// A connection's prepared statements that no one uses now, by their text,
// found by a view of it: a statement taken out and handed back keeps its
// node, so that borrowing one copies and allocates nothing.
struct StatementTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view sql) const noexcept {
    return std::hash<std::string_view>{}(sql);
  }
};
using IdleStatements =
    std::unordered_map<std::string, sqlite3_stmt*, StatementTextHash, std::equal_to<>>;

// One prepared statement borrowed from its connection's cache. Binding
// indexes start at 1 as in SQLite; column indexes start at 0. On destruction
// the statement is reset and handed back to the cache.
class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  void bindNull(int index);
  void bind(int index, std::nullptr_t) { bindNull(index); }
  void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, Borrowed value);
  void bind(int index, const Account& account) { bind(index, std::string_view(account.text())); }
  void bind(int index, Pointer value);
  void bind(int index, std::span<const std::uint8_t> value);
  void bind(int index, const std::vector<std::uint8_t>& value) {
    bind(index, std::span<const std::uint8_t>(value));
  }
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value) {
      bind(index, *value);
    } else {
      bindNull(index);
    }
  }

  // Binds the values to the parameters 1, 2, ... in order.
  template <class... Values>
  Statement& with(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Advances to the next row; false once the statement is done.
  bool step();
  // Runs the statement to its end, ignoring any rows.
  void run();
  // Resets the statement so that it can run again with new bindings.
  void reset();

  int columnCount() const;
  std::string columnName(int column) const;
  // The column of that name in the current result, or -1.
  int columnIndex(std::string_view name) const;

  bool isNull(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;
  std::optional<std::int64_t> optionalInt64(int column) const;
  std::optional<double> optionalReal(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::optional<std::vector<std::uint8_t>> optionalBlob(int column) const;
  // The text in place: valid until the next step, reset or destruction.
  std::string_view textView(int column) const;

 private:
  void check(int result) const;

  Connection* connection_;
  IdleStatements::node_type node_;  // its text and itself, while borrowed
  sqlite3_stmt* statement_;
};

// One open database connection with a cache of prepared statements.
class Connection {
 public:
  // Opens (creating when allowed) the database file; ":memory:" opens a
  // private in-memory database. `vfs` names a registered VFS other than the
  // default one.
  Connection(const std::string& path, bool readOnly, const char* vfs = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a script of one or more statements.
  void execute(const std::string& script);
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The rowid of the row the last INSERT outside a trigger stored.
  std::int64_t lastInsertRowid() const;
  // Rows changed since the connection was opened.
  std::int64_t totalChanges() const;
  void setBusyTimeout(int milliseconds);

  sqlite3* handle() const { return database_; }
  // Throws the connection's current error when the result is not OK.
  void check(int result) const;

  // What reads worked out from the snapshot of the transaction open here,
  // by each read's own key, so that the reads of one tool call (one per
  // account) work it out once. `Transaction` empties it whenever one begins
  // or ends on this connection, so no answer outlives its snapshot; use it
  // only while `inReadSnapshot`.
  using SnapshotAnswers = std::unordered_map<std::string, std::optional<std::string>>;
  SnapshotAnswers& snapshotAnswers() { return snapshotAnswers_; }
  // What reads keep of the same snapshot that is more than an answer (a
  // statement part read, to be read on by the next read), emptied with the
  // answers, before the connection closes, and under the same rule.
  using SnapshotObjects = std::unordered_map<std::string, std::shared_ptr<void>>;
  SnapshotObjects& snapshotObjects() { return snapshotObjects_; }
  // Whether a transaction is open here that has read and not written: its
  // snapshot is fixed until it ends.
  bool inReadSnapshot() const;

 private:
  friend class Statement;
  IdleStatements::node_type take(std::string_view sql);
  void give(IdleStatements::node_type statement) noexcept;

  static constexpr std::size_t maxCachedStatements = 64;

  friend class Transaction;
  void forgetSnapshot() noexcept;

  sqlite3* database_ = nullptr;
  IdleStatements idle_;
  SnapshotAnswers snapshotAnswers_;
  SnapshotObjects snapshotObjects_;
};

// A transaction on one connection: BEGIN on construction, ROLLBACK on
// destruction unless commit() ran.
class Transaction {
 public:
  enum class Mode { deferred, immediate };
  Transaction(Connection& connection, Mode mode);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

// "?,?,?" with one placeholder per element, or with the given separator.
std::string placeholders(std::size_t count, std::string_view separator = ",");

}  // namespace parlorix
