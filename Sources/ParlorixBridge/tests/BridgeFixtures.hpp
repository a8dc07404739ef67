// Pipes, a temporary folder and a fake engine for driving the bridge.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ParlorixTransport/LineSocketServer.hpp"
#include "Tests/support/Descriptors.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace parlorix::testing {

// Writing to a closed pipe or socket must fail rather than end the tests,
// as in the helper itself.
inline const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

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
    closeQuietly(connection_);
    closeQuietly(listener_);
  }

  // False when nobody connected in time.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    inbound_ = LineReader(connection_);
    return connection_ >= 0;
  }

  // Nothing on end of input or when nothing came in time.
  std::optional<std::string> readLine() { return inbound_.next(); }

  // True when the helper ended its sending side with nothing left unread.
  bool atEnd() {
    if (inbound_.pending() != 0) return false;
    pollfd p{connection_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    char byte;
    return ::read(connection_, &byte, 1) == 0;
  }

  bool send(const std::string& line) { return writeAll(connection_, line + "\n"); }
  void close() { closeQuietly(connection_); }

 private:
  int listener_ = -1;
  int connection_ = -1;
  LineReader inbound_;
};

}  // namespace parlorix::testing
