#include "ParlorixTransport/PeerPolicy.hpp"

#include <unistd.h>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"
#include "ParlorixTransport/RunningCode.hpp"

namespace parlorix {

const std::string PeerPolicy::team{platform::ProductIdentity::signingTeam};

PeerPolicy::PeerPolicy(std::optional<std::string> requirement,
                       std::set<std::string> releasedHelpers, platform::CodeVerifier verifier)
    : requirement(std::move(requirement)),
      releasedHelpers(std::move(releasedHelpers)),
      verifier(std::move(verifier)) {}

std::string PeerPolicy::teamRequirement(std::string_view team) {
  return "anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(team) +
         "\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
         "leaf[field.1.2.840.113635.100.6.1.13] exists";
}

PeerPolicy PeerPolicy::signed_(std::string_view teamIdentifier, std::string_view identifier,
                               std::set<std::string> releasedHelpers,
                               platform::CodeVerifier verifier) {
  return PeerPolicy(
      "identifier \"" + std::string(identifier) + "\" and " + teamRequirement(teamIdentifier),
      std::move(releasedHelpers), std::move(verifier));
}

PeerPolicy::Verdict PeerPolicy::verdict(const Peer& peer) const {
  if (peer.uid != static_cast<std::uint32_t>(::getuid())) return Verdict::otherUser();
  if (!requirement) return Verdict::allowed();
  if (!peer.auditToken) return Verdict::refused(platform::CodeStatus::invalidObjectReference);

  std::optional<platform::GuestCode> code;
  std::optional<platform::CodeRequirement> compiled;
  try {
    code = platform::GuestCode::byToken(*peer.auditToken);
  } catch (const platform::CodeIdentityError& e) {
    return Verdict::refused(e.status());
  }
  try {
    compiled = platform::CodeRequirement::compile(*requirement);
  } catch (const platform::CodeIdentityError& e) {
    return Verdict::refused(e.status());
  }

  const std::int32_t status = verifier.check(*code, *compiled);
  if (status == platform::CodeStatus::ok) return Verdict::allowed();
  if (status != staticCodeChanged) return Verdict::refused(status);
  if (!releasedHelpers.empty()) {
    auto flags = RunningCode::status(peer.pid, *peer.auditToken);
    if (flags && (*flags & RunningCode::valid)) {
      auto cdhash = RunningCode::cdhash(peer.pid, *peer.auditToken);
      if (cdhash && releasedHelpers.contains(*cdhash)) return Verdict::allowedRunning(*cdhash);
    }
  }
  return Verdict::refused(staticCodeChanged);
}

std::string PeerPolicy::refusal(std::int32_t status) {
  namespace code = platform::CodeStatus;
  switch (status) {
    case code::staticCodeChanged:
      return "its program file changed on disk after it started";
    case code::requirementFailed:
      return "it is not the bridge helper signed by the maker of this application";
    case code::requirementInvalid:
      return "this application's own signing requirement cannot be read";
    case code::resourceModified:
      return "a file of its signed folder is missing or changed";
    case code::badObjectFormat:
      return "its signature manifest cannot be read";
    case code::signatureFailed:
      return "its signature or its program's digest does not verify";
    case code::unsigned_:
      return "it has no signature manifest beside its program";
    case code::noSuchCode:
      return "its process ended or was replaced while it was checked";
    case code::invalidObjectReference:
      return "its process could not be identified";
    default:
      return "its signature could not be checked (status " + std::to_string(status) + ")";
  }
}

}  // namespace parlorix
