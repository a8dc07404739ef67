#include "HubletMCP/installer/ConfigFiles.hpp"

#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace hublet::installer {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::system_error systemError(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

bool readAll(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void copyOnce(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat status;
  if (::lstat(to.c_str(), &status) == 0) return;
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0 || ::fstat(source.get(), &status) != 0) return;
  std::string content;
  if (!readAll(source.get(), content)) return;
  // The backup holds the same secrets as the file, so it never gets wider
  // permissions than the file has.
  mode_t mode = status.st_mode & 0777;
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0600));
  if (target.get() < 0) return;
  if (!writeAll(target.get(), content)) {
    ::unlink(to.c_str());
    return;
  }
  ::fchmod(target.get(), mode);
}

std::filesystem::path temporaryBeside(const std::filesystem::path& location) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + string.
  std::string name(1, '.');
  name.append(location.filename().string()).append(1, '.').append(tag).append(".tmp");
  return location.parent_path() / name;
}

// Returns 0 or the error number of the step that failed. Without a mode to
// keep, the file gets what the umask gives new files.
int writeAtomically(const std::string& text, const std::filesystem::path& location,
                    std::optional<mode_t> mode) {
  std::filesystem::path temporary = temporaryBeside(location);
  Descriptor out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666));
  if (out.get() < 0) return errno;
  int error = 0;
  // The permissions are kept where possible, never a reason to fail.
  if (mode) ::fchmod(out.get(), *mode);
  if (!writeAll(out.get(), text) || ::fsync(out.get()) != 0) error = errno;
  if (out.close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), location.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int writeInPlace(const std::string& text, const std::filesystem::path& location,
                 std::optional<mode_t> mode) {
  Descriptor out(
      ::open(location.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? *mode : 0666));
  if (out.get() < 0) return errno;
  if (!writeAll(out.get(), text)) return errno;
  if (out.close() != 0) return errno;
  return 0;
}

}  // namespace

std::optional<std::string> readConfigFile(const std::filesystem::path& location) {
  Descriptor in(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw MCPConfigError(location.filename().string() + " could not be read (" +
                         std::strerror(errno) +
                         ") — refusing to overwrite it. Fix or move the file, then try again.");
  }
  std::string content;
  if (!readAll(in.get(), content)) {
    throw MCPConfigError(location.filename().string() + " could not be read (" +
                         std::strerror(errno) +
                         ") — refusing to overwrite it. Fix or move the file, then try again.");
  }
  return content;
}

void writeConfigFile(const std::string& text, const std::filesystem::path& location,
                     const std::filesystem::path& backup) {
  std::error_code ignored;
  std::filesystem::create_directories(location.parent_path(), ignored);

  // A configuration kept as a symbolic link (a dotfiles checkout) is updated
  // where it lives instead of being replaced by a plain file.
  std::filesystem::path target = location;
  struct stat status;
  bool exists = ::stat(location.c_str(), &status) == 0;
  if (exists) {
    std::filesystem::path resolved = std::filesystem::canonical(location, ignored);
    if (!ignored) target = resolved;
  }
  std::optional<mode_t> mode;
  if (exists) {
    mode = status.st_mode & 07777;
    copyOnce(location, backup);
  }

  if (writeAtomically(text, target, mode) == 0) return;
  if (int error = writeInPlace(text, target, mode); error != 0) {
    throw systemError(error, location.string());
  }
  if (mode) ::chmod(target.c_str(), *mode);
}

bool isUTF8(const std::string& bytes) {
  return validUTF8(bytes) == bytes;
}

std::string validUTF8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::uint8_t c = *p;
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    // Counts the continuation bytes that fit, so that a cut sequence is
    // replaced by one U+FFFD and the byte after it is read afresh.
    std::size_t good = 1;
    for (; good < length && p + good < end; ++good) {
      if (p[good] < lo || p[good] > hi) break;
      lo = 0x80;
      hi = 0xBF;
    }
    if (good == length) {
      out.append(reinterpret_cast<const char*>(p), length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    p += good;
  }
  return out;
}

}  // namespace hublet::installer
