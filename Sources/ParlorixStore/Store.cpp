#include "ParlorixStore/Store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Migrations.hpp"

namespace parlorix {

namespace {

// SQLite gives the log and shared-memory files the main file's mode, and the
// log holds the same messages; so a new file is made private before SQLite
// first writes to it, not only once the migrations are done.
void createPrivately(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace

Store::Store(const std::string& path, Clock clock) : clock_(std::move(clock)) {
  createPrivately(path);
  writer_ = ConnectionPool::file(path);
  migrate(writer_->writerForSetup());
  // Whatever mode the file had before; a failure to change it is not fatal.
  (void)::chmod(path.c_str(), 0600);
}

Store::Store(InMemory, Clock clock) : clock_(std::move(clock)) {
  writer_ = ConnectionPool::memory();
  migrate(writer_->writerForSetup());
}

Store::~Store() = default;

Date Store::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

}  // namespace parlorix
