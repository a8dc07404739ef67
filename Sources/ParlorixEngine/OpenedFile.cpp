/*
 * Opens a file once, takes its status from that descriptor, and later copies the bytes or looks up
 * the present name through the same descriptor until the destructor closes it. Failures while
 * opening or copying are thrown with their errno; the name lookup gives none instead. A copy's new
 * file belongs to a local guard, which deletes it on a throw unless marked kept.
 */
#include "ParlorixEngine/OpenedFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace parlorix {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes a descriptor unless it is released; removes what it wrote when asked.
struct Written {
  int descriptor = -1;
  fs::path path;
  bool keep = false;
  ~Written() {
    if (descriptor >= 0) ::close(descriptor);
    if (!keep) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
};

}  // namespace

std::shared_ptr<const OpenedFile> OpenedFile::open(const fs::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) fail(errno, path.string());
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    // Saved first, as close may overwrite errno.
    int error = errno;
    ::close(descriptor);
    fail(error, path.string());
  }
  return std::shared_ptr<const OpenedFile>(new OpenedFile(descriptor, status));
}

OpenedFile::OpenedFile(int descriptor, const struct stat& status)
    : descriptor_(descriptor), status_(status) {}

OpenedFile::~OpenedFile() {
  ::close(descriptor_);
}

std::optional<fs::path> OpenedFile::currentPath() const {
  struct stat now {};
  // With no links left, Linux would give the old name with " (deleted)" appended.
  if (::fstat(descriptor_, &now) != 0 || now.st_nlink == 0) return std::nullopt;
  std::error_code failure;
  auto name = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor_), failure);
  // Pipes and sockets read as names like "pipe:[123]", which are not paths.
  if (failure || !name.is_absolute()) return std::nullopt;
  return name;
}

std::int64_t OpenedFile::copyTo(const fs::path& target, std::int64_t limit) const {
  Written out;
  out.descriptor =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out.descriptor < 0) {
    out.keep = true;  // someone else's file, or nothing at all
    fail(errno, target.string());
  }
  out.path = target;
  // pread: the descriptor's own offset is shared and never moved, so any
  // number of copies start at the first byte.
  std::vector<char> buffer(1 << 18);
  std::int64_t copied = 0;
  for (;;) {
    ssize_t got = ::pread(descriptor_, buffer.data(), buffer.size(), copied);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, "read");
    }
    if (got == 0) break;
    // Checked before writing: with a limit of 300000, a first read of 262144 passes, and 37857
    // more makes 300001 and throws. Exactly the limit is allowed.
    if (copied + got > limit) fail(EFBIG, target.string());
    // A write may take only part of the buffer, so the rest is offered again.
    for (ssize_t at = 0; at < got;) {
      ssize_t put = ::write(out.descriptor, buffer.data() + at, static_cast<std::size_t>(got - at));
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(errno, target.string());
      }
      at += put;
    }
    copied += got;
  }
  // Taken from the guard first, so a failed close is not repeated on a number another thread may
  // have reused; the file is still removed.
  int descriptor = out.descriptor;
  out.descriptor = -1;
  if (::close(descriptor) != 0) fail(errno, target.string());
  out.keep = true;
  return copied;
}

}  // namespace parlorix
