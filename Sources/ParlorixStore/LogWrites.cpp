#include "ParlorixStore/LogWrites.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix {

namespace {

// The default layer writes at most 128 KiB - 1 bytes in one call.
constexpr int capacity = 1 << 16;
constexpr int frameHeaderBytes = 24;

struct LogFile {
  sqlite3_file base;    // its methods are `logMethods`
  sqlite3_file* inner;  // the default layer's file, in the memory after this one
  char* buffer;         // `capacity` bytes once something was gathered
  sqlite3_int64 start;  // the file offset of buffer[0]
  int used;
  bool throughNext;  // the next write is a commit frame's page
};

LogFile* logFile(sqlite3_file* file) {
  return reinterpret_cast<LogFile*>(file);
}

// Frames that failed to go out stay gathered: SQLite ignores the result of
// some calls (size hints), and a commit frame is written only after the
// frames before it went out, so no commit can stand on frames never written.
int flush(LogFile* f) {
  if (f->used == 0) return SQLITE_OK;
  int result = f->inner->pMethods->xWrite(f->inner, f->buffer, f->used, f->start);
  if (result == SQLITE_OK) f->used = 0;
  return result;
}

// A frame header carries the database's size in pages after the commit in
// its bytes 4 to 7, and only a commit frame's header has it non-zero.
bool commitHeader(const void* data, int amount) {
  if (amount != frameHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = logFile(file);
  auto through = [&] {
    int result = flush(f);
    if (result != SQLITE_OK) return result;
    return f->inner->pMethods->xWrite(f->inner, data, amount, offset);
  };
  if (f->throughNext) {
    f->throughNext = false;
    return through();
  }
  if (commitHeader(data, amount)) {
    // Also when SQLite rewrites a transaction's frame headers at its end:
    // the commit frame's header is the last write before readers may look.
    f->throughNext = true;
    return through();
  }
  if (amount > capacity) return through();
  if (f->used > 0 && (offset != f->start + f->used || f->used + amount > capacity)) {
    int result = flush(f);
    if (result != SQLITE_OK) return result;
  }
  if (f->buffer == nullptr) {
    f->buffer = static_cast<char*>(sqlite3_malloc(capacity));
    if (f->buffer == nullptr) return through();
  }
  if (f->used == 0) f->start = offset;
  std::memcpy(f->buffer + f->used, data, static_cast<std::size_t>(amount));
  f->used += amount;
  return SQLITE_OK;
}

int logClose(sqlite3_file* file) {
  auto* f = logFile(file);
  int flushed = flush(f);
  int closed = f->inner->pMethods->xClose(f->inner);
  sqlite3_free(f->buffer);
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  auto* f = logFile(file);
  int result = flush(f);
  if (result != SQLITE_OK) return result;
  return f->inner->pMethods->xRead(f->inner, data, amount, offset);
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = logFile(file);
  int result = flush(f);
  if (result != SQLITE_OK) return result;
  return f->inner->pMethods->xTruncate(f->inner, size);
}

int logSync(sqlite3_file* file, int flags) {
  auto* f = logFile(file);
  int result = flush(f);
  if (result != SQLITE_OK) return result;
  return f->inner->pMethods->xSync(f->inner, flags);
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = logFile(file);
  int result = flush(f);
  if (result != SQLITE_OK) return result;
  return f->inner->pMethods->xFileSize(f->inner, size);
}

int logLock(sqlite3_file* file, int level) {
  auto* inner = logFile(file)->inner;
  return inner->pMethods->xLock(inner, level);
}

int logUnlock(sqlite3_file* file, int level) {
  auto* inner = logFile(file)->inner;
  return inner->pMethods->xUnlock(inner, level);
}

int logCheckReservedLock(sqlite3_file* file, int* reserved) {
  auto* inner = logFile(file)->inner;
  return inner->pMethods->xCheckReservedLock(inner, reserved);
}

int logFileControl(sqlite3_file* file, int op, void* argument) {
  auto* f = logFile(file);
  int result = flush(f);
  if (result != SQLITE_OK) return result;
  return f->inner->pMethods->xFileControl(f->inner, op, argument);
}

int logSectorSize(sqlite3_file* file) {
  auto* inner = logFile(file)->inner;
  return inner->pMethods->xSectorSize(inner);
}

int logDeviceCharacteristics(sqlite3_file* file) {
  auto* inner = logFile(file)->inner;
  return inner->pMethods->xDeviceCharacteristics(inner);
}

// The log is never mapped and has no shared memory of its own, so version 1
// methods serve it.
const sqlite3_io_methods logMethods = {
    1,
    logClose,
    logRead,
    logWrite,
    logTruncate,
    logSync,
    logFileSize,
    logLock,
    logUnlock,
    logCheckReservedLock,
    logFileControl,
    logSectorSize,
    logDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs* innerOf(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* inner = innerOf(vfs);
  // Any other file is the default layer's file itself, in the same memory.
  if ((flags & SQLITE_OPEN_WAL) == 0) return inner->xOpen(inner, name, file, flags, outFlags);
  auto* f = logFile(file);
  f->base.pMethods = nullptr;
  f->inner = reinterpret_cast<sqlite3_file*>(f + 1);
  f->inner->pMethods = nullptr;
  int result = inner->xOpen(inner, name, f->inner, flags, outFlags);
  if (result != SQLITE_OK) {
    if (f->inner->pMethods != nullptr) f->inner->pMethods->xClose(f->inner);
    return result;
  }
  f->buffer = nullptr;
  f->start = 0;
  f->used = 0;
  f->throughNext = false;
  f->base.pMethods = &logMethods;
  return SQLITE_OK;
}

int deleteFile(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
  return innerOf(vfs)->xDelete(innerOf(vfs), name, syncDirectory);
}

int access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return innerOf(vfs)->xAccess(innerOf(vfs), name, flags, result);
}

int fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return innerOf(vfs)->xFullPathname(innerOf(vfs), name, size, out);
}

void* dlOpen(sqlite3_vfs* vfs, const char* name) {
  return innerOf(vfs)->xDlOpen(innerOf(vfs), name);
}

void dlError(sqlite3_vfs* vfs, int size, char* message) {
  innerOf(vfs)->xDlError(innerOf(vfs), size, message);
}

void (*dlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return innerOf(vfs)->xDlSym(innerOf(vfs), handle, symbol);
}

void dlClose(sqlite3_vfs* vfs, void* handle) {
  innerOf(vfs)->xDlClose(innerOf(vfs), handle);
}

int randomness(sqlite3_vfs* vfs, int size, char* out) {
  return innerOf(vfs)->xRandomness(innerOf(vfs), size, out);
}

int sleep(sqlite3_vfs* vfs, int microseconds) {
  return innerOf(vfs)->xSleep(innerOf(vfs), microseconds);
}

int currentTime(sqlite3_vfs* vfs, double* now) {
  return innerOf(vfs)->xCurrentTime(innerOf(vfs), now);
}

int lastError(sqlite3_vfs* vfs, int size, char* message) {
  return innerOf(vfs)->xGetLastError(innerOf(vfs), size, message);
}

int currentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return innerOf(vfs)->xCurrentTimeInt64(innerOf(vfs), now);
}

int setSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return innerOf(vfs)->xSetSystemCall(innerOf(vfs), name, call);
}

sqlite3_syscall_ptr getSystemCall(sqlite3_vfs* vfs, const char* name) {
  return innerOf(vfs)->xGetSystemCall(innerOf(vfs), name);
}

const char* nextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return innerOf(vfs)->xNextSystemCall(innerOf(vfs), name);
}

constexpr const char* name = "parlorix-log-writes";

sqlite3_vfs* registered() {
  configureSQLite();
  sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
  if (inner == nullptr || inner->iVersion < 3) {
    throw std::runtime_error("SQLite has no default file layer to build on");
  }
  static sqlite3_vfs vfs = {
      3,
      static_cast<int>(sizeof(LogFile)) + inner->szOsFile,
      inner->mxPathname,
      nullptr,
      name,
      inner,
      open,
      deleteFile,
      access,
      fullPathname,
      dlOpen,
      dlError,
      dlSym,
      dlClose,
      randomness,
      sleep,
      currentTime,
      lastError,
      currentTimeInt64,
      setSystemCall,
      getSystemCall,
      nextSystemCall,
  };
  int result = sqlite3_vfs_register(&vfs, 0);
  if (result != SQLITE_OK) throw std::runtime_error(sqlite3_errstr(result));
  return &vfs;
}

}  // namespace

const char* logWritesVfs() {
  static sqlite3_vfs* vfs = registered();
  return vfs->zName;
}

}  // namespace parlorix
