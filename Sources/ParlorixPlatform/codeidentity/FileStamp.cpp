/*
 * Fills stamps from lstat() for a path or fstat() for an open descriptor, through one shared
 * conversion, so both kinds compare directly.
 */
#include "ParlorixPlatform/codeidentity/FileStamp.hpp"

#include <sys/stat.h>

namespace parlorix::platform {
namespace {

// One integer keeps the full precision: 2 s and 5 ns become 2000000005.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                   nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

// Still works when the file's path has been removed or reused.
std::optional<FileStamp> FileStamp::of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stampOf(st);
}

}  // namespace parlorix::platform
