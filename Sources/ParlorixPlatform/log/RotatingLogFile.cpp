/*
 * Appends lines through a descriptor that is opened on first need, and shifts the files along when
 * the next line would not fit. create() and append() take the mutex, while open() and rotate()
 * take none and rely on their caller holding it. An fd_ of -1 means no file is open and makes the
 * next call try again; size_ follows the file's length, so an append needs no stat.
 */
#include "ParlorixPlatform/log/RotatingLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parlorix {

RotatingLogFile::RotatingLogFile(std::filesystem::path folder, std::string name, std::size_t limit,
                                 std::size_t kept)
    : folder_(std::move(folder)), name_(std::move(name)), limit_(limit), kept_(kept) {}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RotatingLogFile::open() {
  std::error_code ignored;
  if (!std::filesystem::exists(folder_, ignored)) {
    std::filesystem::create_directories(folder_, ignored);
    ::chmod(folder_.c_str(), 0700);
  }
  fd_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat status;
  // Bytes left by an earlier run count towards the limit.
  size_ = ::fstat(fd_, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
  return true;
}

// Leaves fd_ at -1, so open() must follow before the next write. With kept_ at 3, ".3" is removed,
// ".2" becomes ".3", ".1" becomes ".2" and the base file becomes ".1".
void RotatingLogFile::rotate() {
  ::close(fd_);
  fd_ = -1;
  const std::string base = path().string();
  if (kept_ == 0) {
    ::unlink(base.c_str());
    return;
  }
  // The oldest goes first, so that each rename has a free name to take.
  ::unlink((base + "." + std::to_string(kept_)).c_str());
  for (std::size_t n = kept_; n > 1; --n) {
    ::rename((base + "." + std::to_string(n - 1)).c_str(),
             (base + "." + std::to_string(n)).c_str());
  }
  ::rename(base.c_str(), (base + ".1").c_str());
}

bool RotatingLogFile::create() {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 || open();
}

bool RotatingLogFile::append(std::string_view line) {
  try {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !open()) return false;
    // A line longer than the limit still gets a file of its own.
    if (size_ > 0 && size_ + text.size() > limit_) {
      rotate();
      if (!open()) return false;
    }
    std::size_t done = 0;
    // write() may take only part of the text; the loop carries on from there.
    while (done < text.size()) {
      ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    size_ += text.size();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace parlorix
