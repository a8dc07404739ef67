#include "velmora/store/sqlstore/Database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace velmora::store::sqlstore {

inline const Error ErrDatabaseClosed{"sql: database is closed"};

// One SQLite connection, used by one thread at a time (the pool hands it out
// exclusively; a transaction keeps it until it ends).
//
// It keeps each statement it has prepared, by its text: receiving one
// message runs the same handful of statements, and parsing and planning
// them anew each time was a large part of its cost. A kept statement is
// reset and its bindings cleared when it is given back.
class Connection {
 public:
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    std::string text;  // after the placeholder rewrite, for the trace
    bool inUse = false;
  };

  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    for (auto& [sql, kept] : kept_)
      sqlite3_finalize(kept.stmt);
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* db() const { return db_; }

  // The kept statement for this text, prepared on first use; null when it
  // is in use already (a statement run while another of the same text is
  // still stepping), and the caller prepares one of its own.
  Kept* kept(std::string_view sql);

 private:
  static constexpr std::size_t maxKept = 128;
  // Found by the text as the caller holds it: a key made for each lookup
  // was an allocation for every statement run.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  sqlite3* db_;
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept_;
};

// The transaction that a context carries: it owns its connection until it
// ends, and knows its database so that another database's context never
// joins it.
class SQLTransaction : public Transaction {
 public:
  SQLTransaction(Database* owner, std::unique_ptr<Connection> connection)
      : owner_(owner), connection_(std::move(connection)) {}
  Database* owner() const { return owner_; }
  // A context kept past the end of its unit of work cannot run statements.
  Connection& connection() {
    if (!connection_) throw Error("sql: transaction has already been committed or rolled back");
    return *connection_;
  }
  std::unique_ptr<Connection> take() { return std::move(connection_); }
  // The connection may be used by one thread at a time.
  std::mutex mutex;
  // What is to run once the unit has committed; dropped when it rolls back.
  std::vector<std::function<void()>> afterCommit;
  // A step of the unit could not be undone; the unit may only roll back.
  bool broken = false;
  // The commit is to be on the disk before the waiters run.
  bool synced = false;

 private:
  Database* owner_;
  std::unique_ptr<Connection> connection_;
};

namespace {

// The units of work open on this thread, innermost first. A unit's work
// runs synchronously on the thread that began it, so a statement run on
// that thread meanwhile without the unit's context (an event handler
// reached from inside it) belongs to it: on a connection of its own it
// would wait on the unit's write lock, which this very thread holds.
struct OpenUnit {
  Database* database;
  std::shared_ptr<SQLTransaction> tx;
  OpenUnit* outer;
};
thread_local OpenUnit* openUnits = nullptr;

std::shared_ptr<SQLTransaction> openUnitOf(const Database* database) {
  for (OpenUnit* unit = openUnits; unit; unit = unit->outer)
    if (unit->database == database) return unit->tx;
  return nullptr;
}

}  // namespace

namespace {

[[noreturn]] void fail(sqlite3* db) {
  throw Error(sqlite3_errmsg(db));
}

class Statement {
 public:
  Statement(Connection& connection, std::string_view sql, const OpenOptions& options)
      : db_(connection.db()) {
    if ((kept_ = connection.kept(sql))) {
      kept_->inUse = true;
      stmt_ = kept_->stmt;
      if (options.trace) options.trace(kept_->text);
      return;
    }
    const std::string rewritten = rewritePlaceholders(sql);
    if (options.trace) options.trace(rewritten);
    if (sqlite3_prepare_v2(db_, rewritten.c_str(), static_cast<int>(rewritten.size()), &stmt_,
                           nullptr) != SQLITE_OK)
      fail(db_);
  }
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    kept_->inUse = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(const Args& args) {
    // A missing value would silently run as NULL and change what the
    // statement matches.
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(expected) != args.size()) {
      throw Error("sql: expected " + std::to_string(expected) + " arguments, got " +
                  std::to_string(args.size()));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
              rc = sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
              rc = sqlite3_bind_int64(stmt_, index, v);
            } else if constexpr (std::is_same_v<V, double>) {
              rc = sqlite3_bind_double(stmt_, index, v);
            } else if constexpr (std::is_same_v<V, std::string>) {
              rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
            } else {
              // An empty byte string is still a BLOB, not NULL.
              static const std::uint8_t empty = 0;
              rc = sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(), v.size(),
                                       SQLITE_TRANSIENT);
            }
          },
          args[i].value);
      if (rc != SQLITE_OK) fail(db_);
    }
  }

  // Steps once; true when a row is ready.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
  }

  Row row() const {
    const int count = sqlite3_column_count(stmt_);
    std::vector<SQLValue> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
          columns.emplace_back(std::int64_t{sqlite3_column_int64(stmt_, i)});
          break;
        case SQLITE_FLOAT:
          columns.emplace_back(sqlite3_column_double(stmt_, i));
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
          columns.emplace_back(
              std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
          columns.emplace_back(data ? Bytes(data, data + size) : Bytes{});
          break;
        }
        default:
          columns.emplace_back(nullptr);
      }
    }
    return Row(std::move(columns));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  Connection::Kept* kept_ = nullptr;
};

void runScript(sqlite3* db, std::string_view script) {
  std::string text(script);
  const char* tail = text.c_str();
  while (*tail) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &next) != SQLITE_OK) fail(db);
    tail = next;
    if (!stmt) continue;  // whitespace or a comment
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(db);
  }
}

void runSimple(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw Error(text);
  }
}

// BEGIN, COMMIT and ROLLBACK run once or twice per message received; kept
// like any statement, they are not parsed each time.
void runKept(Connection& connection, std::string_view sql) {
  Statement stmt(connection, sql, OpenOptions{});
  while (stmt.step()) {
  }
}

// Creates the file (and its folders) with owner-only modes before SQLite
// opens it, and tightens the mode of an existing file.
void prepareFile(const std::string& address) {
  if (address.empty() || address == ":memory:" || address.rfind("file:", 0) == 0) return;
  const std::filesystem::path path(address);
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec)) {
    std::filesystem::path current;
    for (const auto& part : path.parent_path()) {
      current /= part;
      if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error("failed to create folder " + current.string() + ": " + std::strerror(errno));
    }
  }
  const int fd = ::open(address.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("failed to open " + address + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 0077) != 0 && info.st_uid == ::geteuid())
    ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

std::string rewritePlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // Comments are copied whole: an apostrophe in one ("-- don't") must not
    // open a literal that hides the placeholders after it.
    if (!quote && c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const auto end = std::min(sql.find('\n', i), sql.size());
      out.append(sql.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (!quote && c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const auto close = sql.find("*/", i + 2);
      const auto end = close == std::string_view::npos ? sql.size() : close + 2;
      out.append(sql.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote re-enters at once
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      out.push_back('?');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

Connection::Kept* Connection::kept(std::string_view sql) {
  auto found = kept_.find(sql);
  if (found == kept_.end()) {
    // Statements built for a number of rows (mass inserts) have many texts;
    // the kept ones are bounded, and when full they start again.
    if (kept_.size() >= maxKept) {
      for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->second.inUse) {
          ++it;
        } else {
          sqlite3_finalize(it->second.stmt);
          it = kept_.erase(it);
        }
      }
    }
    Kept fresh;
    fresh.text = rewritePlaceholders(sql);
    // A statement that fails to prepare is not kept: the caller prepares it
    // again and reports the error.
    if (sqlite3_prepare_v3(db_, fresh.text.c_str(), static_cast<int>(fresh.text.size()),
                           SQLITE_PREPARE_PERSISTENT, &fresh.stmt, nullptr) != SQLITE_OK ||
        !fresh.stmt) {
      sqlite3_finalize(fresh.stmt);
      return nullptr;
    }
    found = kept_.emplace(std::string(sql), std::move(fresh)).first;
  }
  return found->second.inUse ? nullptr : &found->second;
}

std::int64_t Row::int64(std::size_t i) const {
  const auto& v = columns_.at(i).value;
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<std::string>(&v)) return std::strtoll(p->c_str(), nullptr, 10);
  return 0;
}

std::string Row::text(std::size_t i) const {
  return optText(i).value_or(std::string());
}

std::optional<std::string> Row::optText(std::size_t i) const {
  const auto& v = columns_.at(i).value;
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<Bytes>(&v)) return std::string(p->begin(), p->end());
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  return std::nullopt;
}

Bytes Row::blob(std::size_t i) const {
  return optBlob(i).value_or(Bytes());
}

std::optional<Bytes> Row::optBlob(std::size_t i) const {
  const auto& v = columns_.at(i).value;
  if (auto p = std::get_if<Bytes>(&v)) return *p;
  if (auto p = std::get_if<std::string>(&v)) return Bytes(p->begin(), p->end());
  if (isNull(i)) return std::nullopt;
  return Bytes();
}

Database::Database(std::string address, OpenOptions options)
    : address_(std::move(address)), options_(options) {}

Database::~Database() = default;

std::shared_ptr<Database> Database::open(const std::string& address, OpenOptions options) {
  prepareFile(address);
  std::shared_ptr<Database> db(new Database(address, options));
  db->release(db->acquire());
  return db;
}

std::unique_ptr<Connection> Database::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw ErrDatabaseClosed;
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(address_.c_str(), &raw, flags, nullptr);
  auto connection = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK) fail(raw);
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, options_.busyTimeoutMillis);
  runSimple(raw, options_.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
  if (options_.wal) {
    runSimple(raw, "PRAGMA journal_mode = WAL");
    // A committed transaction is in the log before the commit returns, so a
    // killed process keeps it; a power cut may lose the last ones. The units
    // whose commit someone is told of (a message receipted once its event
    // is kept) sync the log themselves (doSyncedTxn), once per unit; FULL
    // would sync it at every commit.
    runSimple(raw, "PRAGMA synchronous = NORMAL");
  }
  return connection;
}

void Database::release(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  // A connection left inside a transaction (a failed rollback) is not reused.
  if (!closed_ && idle_.size() < options_.maxIdle && sqlite3_get_autocommit(connection->db()))
    idle_.push_back(std::move(connection));
}

template <class F>
auto Database::withConnection(const Context& ctx, F&& fn) {
  auto tx = ctx.transactionAs<SQLTransaction>();
  if (!tx || tx->owner() != this) tx = openUnitOf(this);
  if (tx) {
    std::lock_guard lock(tx->mutex);
    return fn(tx->connection());
  }
  auto connection = acquire();
  struct Releaser {
    Database* db;
    std::unique_ptr<Connection>& connection;
    ~Releaser() { db->release(std::move(connection)); }
  } releaser{this, connection};
  return fn(*connection);
}

namespace {

// Runs one statement to its end; returns the number of rows it changed.
std::int64_t runToEnd(Connection& connection, std::string_view sql, const Args& args,
                      const OpenOptions& options) {
  Statement stmt(connection, sql, options);
  stmt.bind(args);
  while (stmt.step()) {
  }
  return static_cast<std::int64_t>(sqlite3_changes64(connection.db()));
}

}  // namespace

std::int64_t Database::exec(const Context& ctx, std::string_view sql, const Args& args) {
  ctx.check();
  return withConnection(
      ctx, [&](Connection& connection) { return runToEnd(connection, sql, args, options_); });
}

std::int64_t Database::insertRow(const Context& ctx, std::string_view sql, const Args& args) {
  ctx.check();
  return withConnection(ctx, [&](Connection& connection) {
    // The connection is this caller's until the lambda returns, so the last
    // rowid is the one this statement inserted.
    if (runToEnd(connection, sql, args, options_) != 1) throw Error("sql: no row was inserted");
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(connection.db()));
  });
}

std::vector<Row> Database::query(const Context& ctx, std::string_view sql, const Args& args) {
  ctx.check();
  return withConnection(ctx, [&](Connection& connection) {
    Statement stmt(connection, sql, options_);
    stmt.bind(args);
    std::vector<Row> rows;
    while (stmt.step())
      rows.push_back(stmt.row());
    return rows;
  });
}

std::optional<Row> Database::queryRow(const Context& ctx, std::string_view sql, const Args& args) {
  ctx.check();
  return withConnection(ctx, [&](Connection& connection) -> std::optional<Row> {
    Statement stmt(connection, sql, options_);
    stmt.bind(args);
    if (!stmt.step()) return std::nullopt;
    return stmt.row();
  });
}

void Database::execScript(const Context& ctx, std::string_view script) {
  ctx.check();
  withConnection(ctx, [&](Connection& connection) {
    runScript(connection.db(), script);
    return 0;
  });
}

namespace {

// The connection's write-ahead log file; null without one open (a rollback
// journal, whose commit synced the database itself).
sqlite3_file* openLog(sqlite3* db) {
  sqlite3_file* log = nullptr;
  const int found = sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (found != SQLITE_OK) throw Error(std::string("sql: no log to sync: ") + sqlite3_errstr(found));
  return log && log->pMethods ? log : nullptr;
}

// Syncs the write-ahead log of the connection, the file its commits went
// to. The log may have been folded into the database file and started
// again since the commit; a checkpoint syncs the database file before the
// log restarts, so what the commit wrote is on the disk either way.
void syncOwnLog(sqlite3* db) {
  sqlite3_file* log = openLog(db);
  if (!log) return;
  const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (synced != SQLITE_OK)
    throw Error(std::string("sql: the log could not be synced: ") + sqlite3_errstr(synced));
}

// The connection's write-ahead log, for a sync on another thread; without
// a path when there is none to sync.
LogFile logFile(sqlite3* db) {
  if (!openLog(db)) return {};
  const char* path = sqlite3_filename_wal(sqlite3_db_filename(db, "main"));
  sqlite3_vfs* vfs = nullptr;
  if (!path || sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
      !vfs)
    throw Error("sql: no log to sync");
  return {vfs, path};
}

}  // namespace

void Database::doTxn(const Context& ctx, const std::function<void(const Context&)>& work) {
  runUnit(ctx, work, Sync::Asked);
}

void Database::doSyncedTxn(const Context& ctx, const std::function<void(const Context&)>& work) {
  runUnit(ctx, work, Sync::Now);
}

Database::UnsyncedCommit Database::doTxnSyncingLater(
    const Context& ctx, const std::function<void(const Context&)>& work) {
  return runUnit(ctx, work, Sync::Later);
}

Database::UnsyncedCommit Database::runUnit(const Context& ctx,
                                           const std::function<void(const Context&)>& work,
                                           Sync sync) {
  auto joined = ctx.transactionAs<SQLTransaction>();
  if (!joined || joined->owner() != this) joined = openUnitOf(this);
  if (joined) {
    if (sync == Sync::Now) {
      std::lock_guard lock(joined->mutex);
      joined->synced = true;
    }
    work(ctx.transactionAs<SQLTransaction>() == joined ? ctx : ctx.withTransaction(joined));
    return {};
  }
  ctx.check();
  auto tx = std::make_shared<SQLTransaction>(this, acquire());
  tx->synced = sync == Sync::Now;
  struct Returner {
    Database* db;
    std::shared_ptr<SQLTransaction>& tx;
    ~Returner() { db->release(tx->take()); }
  } returner{this, tx};
  // Immediate: every unit of work here writes, and taking the write lock up
  // front lets the busy timeout apply instead of failing a later upgrade
  // from reader to writer.
  runKept(tx->connection(), "BEGIN IMMEDIATE");
  OpenUnit unit{this, tx, openUnits};
  struct Closer {
    OpenUnit& unit;
    ~Closer() { openUnits = unit.outer; }
  };
  try {
    Closer closer{unit};
    openUnits = &unit;
    work(ctx.withTransaction(tx));
  } catch (...) {
    try {
      runKept(tx->connection(), "ROLLBACK");
    } catch (...) {
    }
    throw;
  }
  try {
    if (tx->broken) throw Error("sql: a step of the transaction could not be rolled back");
    runKept(tx->connection(), "COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(tx->connection().db())) {
      try {
        runKept(tx->connection(), "ROLLBACK");
      } catch (...) {
      }
    }
    throw;
  }
  if (sync == Sync::Later) {
    UnsyncedCommit unsynced;
    if (tx->synced) unsynced.log = logFile(tx->connection().db());
    unsynced.waiters = std::move(tx->afterCommit);
    return unsynced;
  }
  if (tx->synced) syncOwnLog(tx->connection().db());
  for (auto& fn : tx->afterCommit)
    fn();
  return {};
}

void Database::doStep(const Context& ctx, const std::function<void(const Context&)>& work) {
  auto tx = ctx.transactionAs<SQLTransaction>();
  if (!tx || tx->owner() != this) tx = openUnitOf(this);
  if (!tx) {
    doTxn(ctx, work);
    return;
  }
  const Context stepCtx = ctx.transactionAs<SQLTransaction>() == tx ? ctx : ctx.withTransaction(tx);
  std::size_t waiters = 0;
  {
    std::lock_guard lock(tx->mutex);
    waiters = tx->afterCommit.size();
    runKept(tx->connection(), "SAVEPOINT step");
  }
  try {
    work(stepCtx);
  } catch (...) {
    std::lock_guard lock(tx->mutex);
    tx->afterCommit.resize(waiters);
    try {
      runKept(tx->connection(), "ROLLBACK TO step");
      runKept(tx->connection(), "RELEASE step");
    } catch (...) {
      // Half a step must not commit: the whole unit rolls back instead.
      tx->broken = true;
    }
    throw;
  }
  std::lock_guard lock(tx->mutex);
  runKept(tx->connection(), "RELEASE step");
}

void Database::afterCommit(const Context& ctx, std::function<void()> fn) {
  auto tx = ctx.transactionAs<SQLTransaction>();
  if (!tx || tx->owner() != this) tx = openUnitOf(this);
  if (!tx) {
    fn();
    return;
  }
  std::lock_guard lock(tx->mutex);
  tx->afterCommit.push_back(std::move(fn));
}

bool Database::inTransaction(const Context& ctx) const {
  auto tx = ctx.transactionAs<SQLTransaction>();
  return tx && tx->owner() == this;
}

void Database::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  idle_.clear();
}

}  // namespace velmora::store::sqlstore
