/*
 * Lays a SQLite file layer over the default one and reports or fails syncs on the way through.
 * Each open file is one block of memory, our record followed by the default layer's file, and its
 * method table comes from methodsFor and leads SQLite's calls on to that inner file. The two
 * callbacks are shared by all files under one mutex. installSyncRecorder has to run before a
 * connection is opened for its syncs to be seen.
 */
#include "SyncRecorder.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace parlorix::testing {

namespace {

// Guards both callbacks and is held while one runs, so a callback must not call observeSyncs or
// failSyncs, which take it again.
std::mutex observerMutex;
std::function<void(const std::string&)> observer;
std::function<bool(const std::string&)> failing;

struct RecordedFile {
  // Has to stay the first member: SQLite hands back a pointer to it, which is cast to the whole
  // record.
  sqlite3_file base;    // its methods come from methodsFor
  sqlite3_file* inner;  // the default layer's file, in the memory after this one
  std::string* path;
};

sqlite3_vfs* innerVfs = nullptr;
// Static because SQLite keeps the pointer it is registered with.
sqlite3_vfs recorder;

sqlite3_file* inner(sqlite3_file* file) {
  return reinterpret_cast<RecordedFile*>(file)->inner;
}

int recordedSync(sqlite3_file* file, int flags) {
  {
    // The lock ends with this block, so the sync itself runs without it and a slow one does not
    // hold up other files.
    std::lock_guard lock(observerMutex);
    if (failing && failing(*reinterpret_cast<RecordedFile*>(file)->path)) return SQLITE_IOERR_FSYNC;
  }
  const int result = inner(file)->pMethods->xSync(inner(file), flags);
  if (result == SQLITE_OK) {
    std::lock_guard lock(observerMutex);
    if (observer) observer(*reinterpret_cast<RecordedFile*>(file)->path);
  }
  return result;
}

int recordedClose(sqlite3_file* file) {
  auto* f = reinterpret_cast<RecordedFile*>(file);
  const int result = f->inner->pMethods->xClose(f->inner);
  // The memory of the record belongs to SQLite; only the path was allocated here.
  delete f->path;
  return result;
}

// Everything but closing and syncing is the inner file's own. The default
// layer gives files of different kinds different methods (a journal has no
// shared memory), so each of its tables has one of ours, with the same
// methods missing.
const sqlite3_io_methods* methodsFor(const sqlite3_io_methods& in) {
  static std::mutex mutex;
  static std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> made;
  std::lock_guard lock(mutex);
  auto& slot = made[&in];
  if (slot) return slot.get();
  slot = std::make_unique<sqlite3_io_methods>(in);
  sqlite3_io_methods& recordedMethods = *slot;
  // The forwards below cover the methods up to version 3, so no later version may be claimed.
  recordedMethods.iVersion = std::min(in.iVersion, 3);
  recordedMethods.xClose = recordedClose;
  recordedMethods.xSync = recordedSync;
// A method the inner table lacks stays null, as copied. The lambda captures nothing, which lets it
// become a plain function pointer.
#define FORWARD(member)                                             \
  if (in.member)                                                    \
    recordedMethods.member = [](sqlite3_file* file, auto... args) { \
      return inner(file)->pMethods->member(inner(file), args...);   \
    };
  FORWARD(xRead)
  FORWARD(xWrite)
  FORWARD(xTruncate)
  FORWARD(xFileSize)
  FORWARD(xLock)
  FORWARD(xUnlock)
  FORWARD(xCheckReservedLock)
  FORWARD(xFileControl)
  FORWARD(xSectorSize)
  FORWARD(xDeviceCharacteristics)
  FORWARD(xShmMap)
  FORWARD(xShmLock)
  FORWARD(xShmBarrier)
  FORWARD(xShmUnmap)
  FORWARD(xFetch)
  FORWARD(xUnfetch)
#undef FORWARD
  return slot.get();
}

int recordedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* outFlags) {
  auto* f = reinterpret_cast<RecordedFile*>(file);
  // SQLite closes a file whose methods are set even if opening failed, so they stay null until the
  // record is complete.
  f->base.pMethods = nullptr;
  f->inner = reinterpret_cast<sqlite3_file*>(f + 1);
  const int result = innerVfs->xOpen(innerVfs, name, f->inner, flags, outFlags);
  if (result != SQLITE_OK || f->inner->pMethods == nullptr) return result;
  // SQLite passes a null name for a temporary file, which is recorded as an empty path.
  f->path = new std::string(name ? name : "");
  f->base.pMethods = methodsFor(*f->inner->pMethods);
  return result;
}

}  // namespace

void installSyncRecorder() {
  static std::once_flag once;
  std::call_once(once, [] {
    innerVfs = sqlite3_vfs_find(nullptr);
    if (innerVfs == nullptr) throw std::runtime_error("no default SQLite file layer");
    recorder = *innerVfs;
    recorder.zName = "parlorix-sync-recorder";
    // SQLite allocates this many bytes for each file: our record, then the inner file that
    // recordedOpen places at f + 1.
    recorder.szOsFile = static_cast<int>(sizeof(RecordedFile)) + innerVfs->szOsFile;
    recorder.xOpen = recordedOpen;
    recorder.pNext = nullptr;
    if (sqlite3_vfs_register(&recorder, 1) != SQLITE_OK)
      throw std::runtime_error("could not register the sync recorder");
  });
}

void observeSyncs(std::function<void(const std::string&)> next) {
  std::lock_guard lock(observerMutex);
  observer = std::move(next);
}

void failSyncs(std::function<bool(const std::string&)> decide) {
  std::lock_guard lock(observerMutex);
  failing = std::move(decide);
}

}  // namespace parlorix::testing
