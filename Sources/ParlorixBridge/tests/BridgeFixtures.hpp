// Pipes, a temporary folder and a fake engine for driving the bridge.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ParlorixTransport/LineFramer.hpp"
#include "ParlorixTransport/LineSocketServer.hpp"

namespace parlorix::testing {

// Writing to a closed pipe or socket must fail rather than end the tests,
// as in the helper itself.
inline const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

// Long enough for a slow machine, short enough that a hang fails quickly.
inline constexpr int patienceMs = 5000;

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = "/tmp/bridge-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline void closeFD(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeFD(read);
    closeFD(write);
  }
};

// Reads a descriptor to its end on a thread of its own, so that a writer
// never blocks on a full pipe.
class Collector {
 public:
  explicit Collector(int fd)
      : thread_([this, fd] {
          char buffer[65536];
          for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text_.append(buffer, static_cast<std::size_t>(n));
          }
        }) {}
  ~Collector() {
    if (thread_.joinable()) thread_.join();
  }
  // Everything, once the descriptor's writers have all closed it.
  const std::string& text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// The engine's end of the socket, one connection at a time.
class FakeEngine {
 public:
  explicit FakeEngine(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = LineSocketServer::address(path);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0)
      throw std::runtime_error(std::string("fake engine: ") + std::strerror(errno));
  }
  ~FakeEngine() {
    closeFD(connection_);
    closeFD(listener_);
  }

  // False when nobody connected in time.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, patienceMs) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }

  // Nothing on end of input or when nothing came in time.
  std::optional<std::string> readLine() {
    for (;;) {
      if (auto line = inbound_.next()) return line;
      pollfd p{connection_, POLLIN, 0};
      if (::poll(&p, 1, patienceMs) != 1) return std::nullopt;
      char buffer[65536];
      ssize_t n = ::read(connection_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      inbound_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  // True when the helper ended its sending side with nothing left unread.
  bool atEnd() {
    if (inbound_.pending() != 0) return false;
    pollfd p{connection_, POLLIN, 0};
    if (::poll(&p, 1, patienceMs) != 1) return false;
    char byte;
    return ::read(connection_, &byte, 1) == 0;
  }

  bool send(const std::string& line) { return writeAll(connection_, line + "\n"); }
  void close() { closeFD(connection_); }

 private:
  int listener_ = -1;
  int connection_ = -1;
  LineFramer inbound_;
};

}  // namespace parlorix::testing
