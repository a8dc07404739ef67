#include "ParlorixTransport/LineSocketClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "ParlorixTransport/LineSocketServer.hpp"
#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {

LineSocketClient::LineSocketClient(const std::string& path) {
  sockaddr_un address = LineSocketServer::address(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketError(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    throw SocketError("connect " + path + ": " + std::strerror(error), error);
  }
  fd_ = fd;
}

LineSocketClient::~LineSocketClient() {
  close();
}

bool LineSocketClient::isLive(const std::string& path) {
  try {
    LineSocketClient probe(path);
    return true;
  } catch (const SocketError&) {
    return false;
  }
}

bool LineSocketClient::send(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  std::size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL: a vanished peer gives EPIPE instead of killing us.
    ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> LineSocketClient::readLine(std::optional<double> seconds) {
  std::lock_guard guard(lock_);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (seconds) {
    double s = std::isnan(*seconds) || *seconds < 0 ? 0 : std::min(*seconds, 1e9);
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  }
  if (overlong_) return std::nullopt;
  if (auto line = inbound_.next()) return line;
  char buffer[65536];
  for (;;) {
    bool interrupted = false;
    // Waited for in poll(2) even without a deadline: a reader blocked in
    // read(2) sleeps on the socket's one wait queue, which the kernel also
    // wakes whenever the peer consumes what the other thread sent (room to
    // write again), so each request sent beside this wait woke it for
    // nothing. A poll for input is not woken by that.
    int timeout = -1;
    if (deadline) {
      auto now = Clock::now();
      if (now >= *deadline) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
      timeout = static_cast<int>(std::min<long long>((left + 999) / 1000, INT_MAX));
    }
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, timeout);
    if (rc == 0) return std::nullopt;
    if (rc < 0) {
      if (errno != EINTR) return std::nullopt;
      interrupted = true;
    }
    if (!interrupted) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      if (n < 0 && errno != EINTR) return std::nullopt;
      if (n > 0) inbound_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (auto line = inbound_.next()) return line;
    // Bounded like the server, so a peer that never sends an LF cannot
    // fill memory. The rest of that line would arrive as a line of its own,
    // so nothing more is read from this connection.
    if (inbound_.pending() > LineSocketServer::maxLine) {
      overlong_ = true;
      inbound_ = LineFramer();
      return std::nullopt;
    }
  }
}

void LineSocketClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace parlorix
