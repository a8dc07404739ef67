// A log kept in files of bounded size: lines are appended to "<name>", and
// when the next line would take it past the limit it becomes "<name>.1", the
// older ones move up by one, and the oldest beyond the kept number is
// removed. The folder is made (mode 0700) when missing; the files are the
// user's alone (0600).
//
// Any thread: appends are serialized. Never throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace parlorix {

class RotatingLogFile {
 public:
  RotatingLogFile(std::filesystem::path folder, std::string name, std::size_t limit,
                  std::size_t kept);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Appends the line and a line feed in one write; false when it could not
  // be written.
  bool append(std::string_view line);
  // Makes the folder and the file now, empty when it was not there; false
  // when it cannot be made (an append tries again).
  bool create();

  std::filesystem::path path() const { return folder_ / name_; }

 private:
  bool open();
  void rotate();

  const std::filesystem::path folder_;
  const std::string name_;
  const std::size_t limit_;
  const std::size_t kept_;
  std::mutex mutex_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace parlorix
