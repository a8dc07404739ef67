#include "ParlorixStore/SQLite.hpp"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "ParlorixStore/NewestCandidates.hpp"
#include "ParlorixStore/PageCache.hpp"
#include "ParlorixStore/StoreFold.hpp"

namespace parlorix {

void configureSQLite() {
  static std::once_flag configured;
  // Fails only when SQLite was already started, by code outside the store:
  // its defaults then stay, which costs speed and nothing else.
  std::call_once(configured, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)pagecache::install();
  });
}

SQLiteError::SQLiteError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

// Statement

Statement::Statement(Connection& connection, std::string_view sql)
    : connection_(&connection), node_(connection.take(sql)), statement_(node_.mapped()) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      node_(std::move(other.node_)),
      statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() {
  if (statement_ != nullptr) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    connection_->give(std::move(node_));
  }
}

void Statement::check(int result) const {
  if (result != SQLITE_OK) connection_->check(result);
}

void Statement::bindNull(int index) {
  check(sqlite3_bind_null(statement_, index));
}

void Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(statement_, index, value));
}

void Statement::bind(int index, double value) {
  check(sqlite3_bind_double(statement_, index, value));
}

void Statement::bind(int index, std::string_view value) {
  check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
}

void Statement::bind(int index, Borrowed value) {
  check(sqlite3_bind_text64(statement_, index, value.text.data(), value.text.size(), SQLITE_STATIC,
                            SQLITE_UTF8));
}

void Statement::bind(int index, Pointer value) {
  check(sqlite3_bind_pointer(statement_, index, value.address, value.type, nullptr));
}

void Statement::bind(int index, std::span<const std::uint8_t> value) {
  // A zero-length blob must stay a blob, not NULL: a pointer of null would
  // make SQLite bind NULL, so give it a valid one.
  static const std::uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  check(sqlite3_bind_blob64(statement_, index, data, value.size(), SQLITE_TRANSIENT));
}

bool Statement::step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  connection_->check(result);
  return false;
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

int Statement::columnCount() const {
  return sqlite3_column_count(statement_);
}

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name != nullptr ? name : "";
}

int Statement::columnIndex(std::string_view name) const {
  int count = columnCount();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_, i);
    if (column != nullptr && name == column) return i;
  }
  return -1;
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string_view Statement::textView(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data),
          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

std::optional<std::int64_t> Statement::optionalInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> Statement::optionalReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::vector<std::uint8_t>> Statement::optionalBlob(int column) const {
  if (isNull(column)) return std::nullopt;
  return blob(column);
}

// Connection

Connection::Connection(const std::string& path, bool readOnly, const char* vfs) {
  configureSQLite();
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int result = sqlite3_open_v2(path.c_str(), &database_, flags, vfs);
  if (result != SQLITE_OK) {
    std::string message = database_ != nullptr ? sqlite3_errmsg(database_) : sqlite3_errstr(result);
    int code = database_ != nullptr ? sqlite3_extended_errcode(database_) : result;
    sqlite3_close_v2(database_);
    database_ = nullptr;
    throw SQLiteError(code, message);
  }
  sqlite3_extended_result_codes(database_, 1);
  fold::addFunction(database_);
  NewestCandidates::addFunction(database_);
}

Connection::~Connection() {
  // Kept objects may hold statements of this connection.
  forgetSnapshot();
  for (auto& [sql, statement] : idle_)
    sqlite3_finalize(statement);
  sqlite3_close_v2(database_);
}

void Connection::check(int result) const {
  if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
  // The connection's error describes the call that just failed; fall back to
  // the generic text when it holds nothing more specific.
  int code = sqlite3_extended_errcode(database_);
  if ((code & 0xff) != (result & 0xff)) code = result;
  throw SQLiteError(code, sqlite3_errmsg(database_));
}

void Connection::execute(const std::string& script) {
  char* error = nullptr;
  int result = sqlite3_exec(database_, script.c_str(), nullptr, nullptr, &error);
  if (result != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(result);
    sqlite3_free(error);
    throw SQLiteError(sqlite3_extended_errcode(database_), message);
  }
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(database_);
}

std::int64_t Connection::lastInsertRowid() const {
  return sqlite3_last_insert_rowid(database_);
}

std::int64_t Connection::totalChanges() const {
  return sqlite3_total_changes64(database_);
}

void Connection::forgetSnapshot() noexcept {
  snapshotAnswers_.clear();
  snapshotObjects_.clear();
}

bool Connection::inReadSnapshot() const {
  // Outside a transaction a statement still stepping holds a read of its
  // own, which ends with it and empties no answers: only an open
  // transaction's snapshot counts.
  return sqlite3_get_autocommit(database_) == 0 &&
         sqlite3_txn_state(database_, "main") == SQLITE_TXN_READ;
}

void Connection::setBusyTimeout(int milliseconds) {
  check(sqlite3_busy_timeout(database_, milliseconds));
}

IdleStatements::node_type Connection::take(std::string_view sql) {
  if (auto found = idle_.find(sql); found != idle_.end()) return idle_.extract(found);
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    check(result);
  }
  // A node of its own from the start, which `give` files among the idle.
  try {
    IdleStatements made;
    made.emplace(std::string(sql), statement);
    return made.extract(made.begin());
  } catch (...) {
    sqlite3_finalize(statement);
    throw;
  }
}

void Connection::give(IdleStatements::node_type statement) noexcept {
  // Statements over lists of ids have as many shapes as list lengths; a full
  // cache starts over rather than growing without bound, and the statements
  // in steady use come back at once.
  if (idle_.size() >= maxCachedStatements) {
    for (auto& [text, idle] : idle_)
      sqlite3_finalize(idle);
    idle_.clear();
  }
  try {
    // One of the same text handed back first (two were borrowed at once)
    // stays; this one is finalized.
    auto filed = idle_.insert(std::move(statement));
    if (!filed.inserted) sqlite3_finalize(filed.node.mapped());
  } catch (...) {
    if (!statement.empty()) sqlite3_finalize(statement.mapped());
  }
}

// Transaction

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  connection_.forgetSnapshot();
  connection_.prepare(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

Transaction::~Transaction() {
  connection_.forgetSnapshot();
  // SQLite may already have rolled back on its own (a full disk, an
  // interrupt); only an open transaction is rolled back here.
  if (open_ && sqlite3_get_autocommit(connection_.handle()) == 0) {
    // From the connection's kept statements: every shared read snapshot
    // ends here, and compiling the ROLLBACK took longer than running it.
    try {
      connection_.prepare("ROLLBACK").run();
    } catch (...) {
      sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
}

void Transaction::commit() {
  connection_.forgetSnapshot();
  connection_.prepare("COMMIT").run();
  open_ = false;
}

std::string placeholders(std::size_t count, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += '?';
  }
  return text;
}

}  // namespace parlorix
