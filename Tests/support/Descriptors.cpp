/*
 * Wraps the POSIX calls so that interrupted and partial transfers are carried on. LineReader
 * collects raw chunks in buffer_ and hands out one line per call, so bytes that arrive early wait
 * there for a later call.
 */
#include "Tests/support/Descriptors.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace parlorix::testing {

// The -1 makes a second call do nothing; by then the number may belong to another descriptor.
void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes; the loop goes on with the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read = fds[0];
  write = fds[1];
}

Pipe::~Pipe() {
  closeRead();
  closeWrite();
}

std::optional<std::string> LineReader::next(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Fixed once for the whole call, so a peer that sends fragments without a newline cannot stretch
  // the limit.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Buffered lines go out before any waiting, even with a limit of zero.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace parlorix::testing
