// Pipes and descriptors as the tests use them to talk to the programs and
// peers they drive: writing all of a text, and reading lines with a time
// limit so that a silent peer fails the test instead of hanging it. Runs on
// the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlorix::testing {

// Long enough for a machine whose every core is busy, short enough that a
// peer that never answers fails the test quickly.
inline constexpr std::chrono::milliseconds patience{5000};

// Closes the descriptor if it is open and marks it closed.
void closeQuietly(int& fd);

// False when the descriptor stopped taking bytes before all were written.
bool writeAll(int fd, std::string_view bytes);

// A pipe whose ends are closed on exec and when it goes.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() { closeQuietly(read); }
  void closeWrite() { closeQuietly(write); }
};

// The lines that come in on a descriptor the caller owns.
class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd) {}
  void setDescriptor(int fd) { fd_ = fd; }

  // The next line without its newline; nothing at the end of input or when
  // no line came within `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit = patience);
  // The bytes read after the last whole line.
  std::size_t pending() const { return buffer_.size(); }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace parlorix::testing
