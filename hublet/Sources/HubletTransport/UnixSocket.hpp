// Unix-domain addresses from paths, and a probe that tells whether a socket
// path has a live listener. Nothing here keeps a descriptor open.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>

namespace hublet {

class UnixSocket {
 public:
  enum class Probe { listening, refused, absent, notASocket };

  UnixSocket() = delete;

  // Paths of this many UTF-8 bytes or more are refused everywhere, so that a
  // path chosen here also fits the smaller address of other systems.
  static constexpr std::size_t sunPathCapacity = 104;

  static void closeOnExec(int fd);
  // Calls the operation with a filled address and its length, or gives
  // nothing without calling it when the path does not fit.
  static std::optional<int> withAddress(
      const std::string& path, const std::function<int(const sockaddr*, socklen_t)>& operation);
  static Probe probe(const std::string& path);
};

}  // namespace hublet
