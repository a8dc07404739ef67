/*
 * Fills Unix-domain addresses, and probes a path by looking at the file and then trying to connect
 * to it. Connection errors that settle nothing count as listening, the cautious answer.
 */
#include "HubletTransport/UnixSocket.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hublet {

void UnixSocket::closeOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::optional<int> UnixSocket::withAddress(
    const std::string& path, const std::function<int(const sockaddr*, socklen_t)>& operation) {
  if (path.size() >= sunPathCapacity) return std::nullopt;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating NUL; a path of at most 103 bytes plus it fills 104.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return operation(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

UnixSocket::Probe UnixSocket::probe(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return Probe::absent;
  if (!S_ISSOCK(status.st_mode)) return Probe::notASocket;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Probe::listening;
  auto result = withAddress(path, [fd](const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
  });
  if (!result) {
    ::close(fd);
    return Probe::refused;
  }
  if (*result == 0) {
    ::close(fd);
    return Probe::listening;
  }
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (error == ECONNREFUSED) return Probe::refused;
  if (error == ENOENT) return Probe::absent;
  // Other errors, such as EACCES or a full backlog's EAGAIN, do not prove the listener dead.
  return Probe::listening;
}

}  // namespace hublet
