#include "ParlorixWakeHelper/WakePeer.hpp"

#include <sys/socket.h>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

namespace parlorix::WakePeer {

std::optional<PeerCredentials> of(int socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials || credentials.pid <= 0) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.uid, credentials.pid};
}

std::optional<std::string> requirementFor(const std::optional<std::string>& team) {
  if (!team || team->empty()) return std::nullopt;
  return "anchor apple generic and identifier \"" + std::string(WakeHelper::appIdentifier) +
         "\" and certificate leaf[subject.OU] = \"" + *team + "\"";
}

std::optional<std::string> appRequirement() {
  try {
    // The team is always read from the helper's own signature, never built in.
    const platform::GuestCode self = platform::GuestCode::self();
    return requirementFor(platform::CodeManifest::read(self.path).team());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool satisfies(const PeerCredentials& peer, const std::string& requirement) {
  try {
    // The token pins the process by its start time, so a pid handed to
    // another process after the connection is not mistaken for the peer.
    std::optional<platform::ProcessToken> token =
        platform::ProcessToken::capture(peer.pid, peer.uid);
    if (!token) return false;
    const platform::GuestCode code = platform::GuestCode::of(*token);
    const platform::CodeRequirement compiled = platform::CodeRequirement::compile(requirement);
    const platform::CodeVerifier verifier(platform::CodeVerifier::builtInAnchors());
    return verifier.check(code, compiled) == platform::CodeStatus::ok;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace parlorix::WakePeer
