// Who connected to the bridge socket, as the socket reports it when the
// connection is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace parlorix {

struct Peer {
  // The peer's effective user id.
  std::uint32_t uid = 0;
  // The peer's process id; 0 when the system does not tell it.
  std::int32_t pid = 0;
  // 32 bytes naming the peer process (its user, process id and start time),
  // so that a later check cannot land on another process that was given the
  // same id; absent when the process could not be read.
  std::optional<std::vector<std::uint8_t>> auditToken;

  friend bool operator==(const Peer&, const Peer&) = default;
};

}  // namespace parlorix
