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

constexpr off_t maxConfigSize = off_t{64} << 20;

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
    // A file that grows while it is read stops being read at the bound.
    if (into.size() > static_cast<std::size_t>(maxConfigSize)) {
      errno = EFBIG;
      return false;
    }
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

// Whether the person lets this file or folder be changed: a write bit in its
// mode (the person's own "read-only" holds for root too, who could write it
// anyway), and the kernel's leave for this process.
bool writable(const std::filesystem::path& path, const struct stat& status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string readOnlyFolder(const std::filesystem::path& folder) {
  return "the folder " + folder.string() +
         " is read-only, so no file in it can be replaced — nothing was changed. Make the folder "
         "writable (chmod u+w), then try again.";
}

}  // namespace

std::optional<std::string> readConfigFile(const std::filesystem::path& location) {
  Descriptor in(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw MCPConfigError(location.string() + " could not be read (" + std::strerror(errno) + ")");
  }
  // An app's settings are small; anything far larger is not one, and is not
  // read into memory whole.
  struct stat status;
  if (::fstat(in.get(), &status) == 0 && status.st_size > maxConfigSize) {
    throw MCPConfigError(location.string() + " is larger than " +
                         std::to_string(maxConfigSize >> 20) + " MiB, too large for settings");
  }
  std::string content;
  if (!readAll(in.get(), content)) {
    throw MCPConfigError(location.string() + " could not be read (" + std::strerror(errno) + ")");
  }
  return content;
}

void writeConfigFile(const std::string& text, const std::filesystem::path& location) {
  std::error_code ignored;
  std::filesystem::create_directories(location.parent_path(), ignored);

  // A configuration kept as a symbolic link (a dotfiles checkout) is updated
  // where it lives instead of being replaced by a plain file.
  std::filesystem::path target = location;
  struct stat status;
  std::optional<mode_t> mode;
  if (::stat(location.c_str(), &status) == 0) {
    mode = status.st_mode & 07777;
    std::filesystem::path resolved = std::filesystem::canonical(location, ignored);
    if (!ignored) target = resolved;
    // A file the person made read-only stays as it is: the rename would
    // replace it all the same.
    if (!writable(target, status)) {
      throw MCPConfigError(location.string() +
                           " is read-only — nothing was changed. Make it writable (chmod u+w), "
                           "then try again.");
    }
  }
  // The new file is made in the folder, so a read-only folder refuses the
  // change whatever the file's own mode.
  const std::filesystem::path folder = target.parent_path();
  if (struct stat folderStatus;
      ::stat(folder.c_str(), &folderStatus) == 0 && !writable(folder, folderStatus)) {
    throw MCPConfigError(readOnlyFolder(folder));
  }
  // No copy of the old file is kept: it holds the person's tokens, and the
  // rename keeps it whole until the new one is.
  if (int error = writeAtomically(text, target, mode); error != 0) {
    if (error == EACCES || error == EPERM || error == EROFS)
      throw MCPConfigError(readOnlyFolder(folder));
    throw systemError(error, location.string());
  }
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
