/*
 * Wraps each file of SQLite's default VFS in a small header and passes calls on to the default
 * file, which lies behind that header in the same memory. `open` notes which files may keep their
 * map, `fileControl` learns the map's bound, and `fetch` records the file's size around the moment
 * the lower file maps it. `unfetch` compares that size with the current one and either swallows
 * SQLite's request to drop the map or lets it through. `vfsName` must run first, as it sets the
 * `lower` pointer that the VFS calls go through.
 */
#include "ParlorixStore/KeptMap.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix::keptmap {

namespace {

// Growth of the file past its map that is read without the map before the
// map is made again: a few seconds of live ingest.
constexpr sqlite3_int64 minimumSlack = 4 << 20;
// The two limits meet at a map of 64 MiB: up to there 4 MiB of growth is allowed, while a 1 GiB
// map allows 64 MiB.
constexpr sqlite3_int64 slackShare = 16;  // or a sixteenth of the map, if more

std::atomic<std::uint64_t> dropped{0};
std::atomic<std::uint64_t> kept{0};
// Set once in `vfsName` before the VFS is registered, so SQLite cannot reach `open` while it is
// null.
sqlite3_vfs* lower = nullptr;

// Ours, in front of the default VFS's own file, which follows it.
struct File {
  // Must stay the first member: SQLite holds a pointer to it, and `self` casts that pointer back
  // to the whole `File`.
  sqlite3_file base;
  bool keeps;  // a read-only main database file: its map is kept
  // The file's size when the lower file began its map; -1 while it has none.
  sqlite3_int64 mappedSize;
  // The map's upper bound (SQLite's mmap_size), -1 until SQLite sets it.
  sqlite3_int64 limit;
};
// Rounded up so that the lower file starts at an address fit for any type: a header of 40 bytes
// with an alignment of 16 would put it at 48.
constexpr std::size_t lowerOffset = (sizeof(File) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

File* self(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}
sqlite3_file* below(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + lowerOffset);
}
const sqlite3_io_methods& methodsBelow(sqlite3_file* file) {
  return *below(file)->pMethods;
}

// How much of a file of this size a map can reach. With a limit of 100 MiB, a file of 300 MiB
// gives 100 MiB; before a limit is set, the whole size counts.
sqlite3_int64 covered(const File& file, sqlite3_int64 size) {
  return file.limit >= 0 ? std::min(size, file.limit) : size;
}

int close(sqlite3_file* file) {
  return methodsBelow(file).xClose(below(file));
}
int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return methodsBelow(file).xRead(below(file), buffer, amount, offset);
}
int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return methodsBelow(file).xWrite(below(file), buffer, amount, offset);
}
int truncate(sqlite3_file* file, sqlite3_int64 size) {
  return methodsBelow(file).xTruncate(below(file), size);
}
int sync(sqlite3_file* file, int flags) {
  return methodsBelow(file).xSync(below(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  return methodsBelow(file).xFileSize(below(file), size);
}
int lock(sqlite3_file* file, int level) {
  return methodsBelow(file).xLock(below(file), level);
}
int unlock(sqlite3_file* file, int level) {
  return methodsBelow(file).xUnlock(below(file), level);
}
int checkReservedLock(sqlite3_file* file, int* out) {
  return methodsBelow(file).xCheckReservedLock(below(file), out);
}
int fileControl(sqlite3_file* file, int operation, void* argument) {
  sqlite3_int64 limit = -1;
  // Read before the call, because SQLite's file layer writes the old limit back into the same
  // argument. A negative value only asks for the limit and changes nothing here.
  if (operation == SQLITE_FCNTL_MMAP_SIZE) limit = *static_cast<sqlite3_int64*>(argument);
  const int result = methodsBelow(file).xFileControl(below(file), operation, argument);
  if (result == SQLITE_OK && limit >= 0 && limit != self(file)->limit) {
    // The lower file may have made its map again at the new bound.
    self(file)->limit = limit;
    // With the size unknown, `unfetch` forwards a drop request uncounted, and the next successful
    // `fetch` measures again.
    self(file)->mappedSize = -1;
  }
  return result;
}
int sectorSize(sqlite3_file* file) {
  return methodsBelow(file).xSectorSize(below(file));
}
int deviceCharacteristics(sqlite3_file* file) {
  return methodsBelow(file).xDeviceCharacteristics(below(file));
}
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  // Methods older than version 2 have no shared memory entries, so calling through them would read
  // past what the lower file provides.
  if (methodsBelow(file).iVersion < 2) return SQLITE_IOERR;
  return methodsBelow(file).xShmMap(below(file), region, size, extend, out);
}
int shmLock(sqlite3_file* file, int offset, int n, int flags) {
  if (methodsBelow(file).iVersion < 2) return SQLITE_IOERR;
  return methodsBelow(file).xShmLock(below(file), offset, n, flags);
}
void shmBarrier(sqlite3_file* file) {
  if (methodsBelow(file).iVersion >= 2) methodsBelow(file).xShmBarrier(below(file));
}
int shmUnmap(sqlite3_file* file, int deleteFlag) {
  if (methodsBelow(file).iVersion < 2) return SQLITE_IOERR;
  return methodsBelow(file).xShmUnmap(below(file), deleteFlag);
}

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  // A null page with SQLITE_OK tells SQLite to read the page through `read` instead.
  if (methodsBelow(file).iVersion < 3) return SQLITE_OK;
  File& own = *self(file);
  sqlite3_int64 before = -1;
  // Measured only while no size is recorded, so later fetches from the same map cost no extra size
  // calls.
  const bool maps = own.keeps && own.mappedSize < 0;
  if (maps && methodsBelow(file).xFileSize(below(file), &before) != SQLITE_OK) before = -1;
  const int result = methodsBelow(file).xFetch(below(file), offset, amount, out);
  if (maps && result == SQLITE_OK) {
    // The lower file took the size at some moment between the two: the
    // larger is at least what it mapped, so a shrink below the map shows.
    sqlite3_int64 after = -1;
    if (methodsBelow(file).xFileSize(below(file), &after) != SQLITE_OK) after = -1;
    // With 10 MiB before and 12 MiB after, 12 is recorded, and a later size of 11 counts as
    // shrunk. If either size could not be read, it stays -1 and the next fetch tries again.
    if (before >= 0 && after >= 0) own.mappedSize = std::max(before, after);
  }
  return result;
}

// A non-null `page` only gives back one fetched page and goes straight to the lower file.
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (methodsBelow(file).iVersion < 3) return SQLITE_OK;
  File& own = *self(file);
  if (page == nullptr && own.keeps && own.mappedSize >= 0) {
    // SQLite asks to drop the whole map, as it does when another
    // connection has committed since this one last read.
    sqlite3_int64 size = -1;
    if (methodsBelow(file).xFileSize(below(file), &size) == SQLITE_OK && size >= own.mappedSize) {
      const sqlite3_int64 mapped = covered(own, own.mappedSize);
      const sqlite3_int64 slack = std::max(minimumSlack, mapped / slackShare);
      // A map of 160 MiB has a slack of 10 MiB: it is kept at a file size of 168 MiB and dropped
      // at 171. Once the file has outgrown the limit both sides are equal, so growth alone no
      // longer drops the map.
      if (covered(own, size) - mapped <= slack) {
        // Returning without calling the lower file is what keeps the map.
        kept.fetch_add(1, std::memory_order_relaxed);
        return SQLITE_OK;
      }
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
    // Forgotten together with the map, so that the next `fetch` records the size of the new one.
    own.mappedSize = -1;
  }
  return methodsBelow(file).xUnfetch(below(file), offset, page);
}

// Declares version 3 whatever the lower file offers, which is why the shared memory and fetch
// methods check the lower version themselves.
const sqlite3_io_methods methods = {
    3,
    close,
    read,
    write,
    truncate,
    sync,
    fileSize,
    lock,
    unlock,
    checkReservedLock,
    fileControl,
    sectorSize,
    deviceCharacteristics,
    shmMap,
    shmLock,
    shmBarrier,
    shmUnmap,
    fetch,
    unfetch,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File& own = *self(file);
  // Judged by the flags asked for, not by `outFlags`; logs, journals and writable files get false
  // and have their drop requests forwarded.
  own.keeps = (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_READONLY) != 0;
  own.mappedSize = -1;
  own.limit = -1;
  sqlite3_file* lowerFile = below(file);
  // Cleared first, so that after the call a non-null value can only come from the lower open.
  lowerFile->pMethods = nullptr;
  const int result = lower->xOpen(lower, name, lowerFile, flags, outFlags);
  // SQLite closes a file whose methods are set, even after a failed open.
  file->pMethods = lowerFile->pMethods != nullptr ? &methods : nullptr;
  return result;
}

// The lower VFS is handed itself as the first argument here and below, since its methods may rely
// on their own object's data.
int remove(sqlite3_vfs*, const char* name, int syncDirectory) {
  return lower->xDelete(lower, name, syncDirectory);
}
int access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return lower->xAccess(lower, name, flags, out);
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return lower->xFullPathname(lower, name, size, out);
}
void* dlOpen(sqlite3_vfs*, const char* name) {
  return lower->xDlOpen(lower, name);
}
void dlError(sqlite3_vfs*, int size, char* out) {
  lower->xDlError(lower, size, out);
}
void (*dlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return lower->xDlSym(lower, handle, symbol);
}
void dlClose(sqlite3_vfs*, void* handle) {
  lower->xDlClose(lower, handle);
}
int randomness(sqlite3_vfs*, int size, char* out) {
  return lower->xRandomness(lower, size, out);
}
int sleep(sqlite3_vfs*, int microseconds) {
  return lower->xSleep(lower, microseconds);
}
int currentTime(sqlite3_vfs*, double* out) {
  return lower->xCurrentTime(lower, out);
}
int lastError(sqlite3_vfs*, int size, char* out) {
  return lower->xGetLastError(lower, size, out);
}
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return lower->xCurrentTimeInt64(lower, out);
}
int setSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return lower->xSetSystemCall(lower, name, call);
}
sqlite3_syscall_ptr getSystemCall(sqlite3_vfs*, const char* name) {
  return lower->xGetSystemCall(lower, name);
}
const char* nextSystemCall(sqlite3_vfs*, const char* name) {
  return lower->xNextSystemCall(lower, name);
}

}  // namespace

const char* vfsName() {
  static sqlite3_vfs vfs{};
  static std::once_flag registered;
  std::call_once(registered, [] {
    configureSQLite();
    lower = sqlite3_vfs_find(nullptr);
    vfs.iVersion = std::min(lower->iVersion, 3);
    // SQLite allocates this many bytes per file, which must hold both the header and the lower
    // file that `below` points to.
    vfs.szOsFile = static_cast<int>(lowerOffset) + lower->szOsFile;
    vfs.mxPathname = lower->mxPathname;
    vfs.zName = "parlorix-kept-map";
    vfs.xOpen = open;
    vfs.xDelete = remove;
    vfs.xAccess = access;
    vfs.xFullPathname = fullPathname;
    vfs.xDlOpen = dlOpen;
    vfs.xDlError = dlError;
    vfs.xDlSym = dlSym;
    vfs.xDlClose = dlClose;
    vfs.xRandomness = randomness;
    vfs.xSleep = sleep;
    vfs.xCurrentTime = currentTime;
    vfs.xGetLastError = lastError;
    // Later entries exist only from these versions on, so they are filled in only when the lower
    // VFS has them to forward to.
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = currentTimeInt64;
    if (vfs.iVersion >= 3) {
      vfs.xSetSystemCall = setSystemCall;
      vfs.xGetSystemCall = getSystemCall;
      vfs.xNextSystemCall = nextSystemCall;
    }
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

// Relaxed order is enough, as the counters guard no other data.
std::uint64_t mapsDropped() {
  return dropped.load(std::memory_order_relaxed);
}
std::uint64_t mapsKept() {
  return kept.load(std::memory_order_relaxed);
}

}  // namespace parlorix::keptmap
