// What the system says of a file without reading it: the file it is (device
// and inode), its size and the times of its last change of contents and of
// anything at all. A file whose stamp is the same has not been written,
// replaced or moved meanwhile, since every one of those moves its change
// time, which no one but root can set back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace parlorix::platform {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  // The stamp of the path itself (a link is not followed), or nothing when
  // there is nothing there.
  static std::optional<FileStamp> of(const std::filesystem::path& path);
  static std::optional<FileStamp> of(int fd);

  bool sameFile(const FileStamp& other) const {
    return device == other.device && inode == other.inode;
  }
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace parlorix::platform
