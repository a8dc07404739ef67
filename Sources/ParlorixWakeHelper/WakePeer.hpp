// Who is on the other end of a helper connection, and whether that is the
// application: the peer's running code must carry a trusted signature with the
// application's identifier, made by the same signing team as the helper's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace parlorix {

struct PeerCredentials {
  std::uint32_t uid = 0;
  std::int32_t pid = 0;
};

namespace WakePeer {

// The credentials of the process that connected a Unix socket; nothing when
// the system does not give them.
std::optional<PeerCredentials> of(int socket);

// The requirement every peer must meet for a helper signed by the team;
// nothing for no team (an unsigned helper admits nobody).
std::optional<std::string> requirementFor(const std::optional<std::string>& team);

// The requirement for this helper, from its own signature.
std::optional<std::string> appRequirement();

// True when the peer's running code meets the requirement. Never throws.
bool satisfies(const PeerCredentials& peer, const std::string& requirement);

}  // namespace WakePeer
}  // namespace parlorix
