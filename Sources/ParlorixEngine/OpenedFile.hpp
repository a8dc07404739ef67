// A file from this computer opened once, so that what is checked about it
// and what is sent of it are the same file: every later step works from the
// descriptor, never from the name again, and a name swapped or linked
// elsewhere meanwhile changes nothing. Any thread; the copies may run
// beside the engine's strand.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace parlorix {

class OpenedFile {
 public:
  // Opens the file for reading. A FIFO or device is opened without waiting
  // on it (and is then refused by whoever asks for a regular file). Throws
  // std::system_error.
  static std::shared_ptr<const OpenedFile> open(const std::filesystem::path& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // What the descriptor's file was when it was opened: type, device, inode,
  // link count, size.
  const struct stat& status() const { return status_; }
  bool isRegular() const { return S_ISREG(status_.st_mode); }
  // The name the system has for the open file now; none when it is not known
  // or the file has been removed.
  std::optional<std::filesystem::path> currentPath() const;

  // Writes the content, from its first byte, to a new file at `target`
  // (mode 0600; an existing file there is an error) and returns the number
  // of bytes written. More than `limit` bytes is an error (EFBIG), and the
  // partial copy is removed on every failure. Throws std::system_error.
  std::int64_t copyTo(const std::filesystem::path& target, std::int64_t limit) const;

 private:
  OpenedFile(int descriptor, const struct stat& status);
  int descriptor_;
  struct stat status_;
};

}  // namespace parlorix
