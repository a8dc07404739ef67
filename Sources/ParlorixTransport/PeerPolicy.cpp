/*
 * Turns what is known of a peer into a verdict, cheapest test first: user id, then whether a
 * requirement is set, then the process token, and the code verifier last. signed_ builds the
 * requirement as text, and check compiles it for each peer that gets that far. The status in a
 * refused verdict is what refusal puts into words.
 */
#include "ParlorixTransport/PeerPolicy.hpp"

#include <unistd.h>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"
#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"

namespace parlorix {

const std::string PeerPolicy::team{platform::ProductIdentity::signingTeam};

PeerPolicy::PeerPolicy(std::optional<std::string> requirement,
                       std::set<std::string> releasedHelpers, platform::CodeVerifier verifier)
    : requirement(std::move(requirement)),
      releasedHelpers(std::move(releasedHelpers)),
      verifier(std::move(verifier)) {}

// The clauses are joined by "and" alone, so signed_ can put the identifier in front without
// brackets.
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

// Mirrors the early exits of check and must change with them: PeerCheck::quick dereferences the
// token on the strength of a true answer.
bool PeerPolicy::readsCode(const Peer& peer) const {
  return peer.uid == static_cast<std::uint32_t>(::getuid()) && requirement && peer.auditToken;
}

PeerPolicy::Checked PeerPolicy::check(const Peer& peer) const {
  Checked checked;
  // Returns a copy of checked as it stands, so a refusal after the verifier ran carries its
  // outcome, which PeerCheck needs to keep the verdict.
  auto refused = [&](std::int32_t status) {
    checked.verdict = Verdict::refused(status);
    return checked;
  };
  if (peer.uid != static_cast<std::uint32_t>(::getuid())) {
    checked.verdict = Verdict::otherUser();
    return checked;
  }
  // Tested after the user id, so a policy without a requirement still turns other users away.
  if (!requirement) {
    checked.verdict = Verdict::allowed();
    return checked;
  }
  if (!peer.auditToken) return refused(platform::CodeStatus::invalidObjectReference);
  auto token = platform::ProcessToken::decode(*peer.auditToken);
  if (!token) return refused(platform::CodeStatus::invalidObjectReference);
  std::optional<platform::CodeRequirement> compiled;
  // A requirement that does not compile refuses the peer; it never counts as having none.
  try {
    compiled = platform::CodeRequirement::compile(*requirement);
  } catch (const platform::CodeIdentityError& e) {
    return refused(e.status());
  }

  checked.code = verifier.checkProcess(*token, *compiled);
  const std::int32_t status = checked.code.status;
  if (status == platform::CodeStatus::ok) {
    checked.verdict = Verdict::allowed();
    return checked;
  }
  // Any other failure is final, even for a program whose hash is among the released ones.
  if (status != staticCodeChanged) return refused(status);
  // The running image is a released build whose file alone was replaced
  // (an update under way): its code-directory hash names it.
  if (!releasedHelpers.empty() && checked.code.digest) {
    // The first 20 bytes of the digest become 40 hexadecimal digits, the length of the entries in
    // releasedHelpers. The digest must hold at least 20 bytes for this.
    const std::string cdhash = platform::hex(std::span(*checked.code.digest).first(20));
    if (releasedHelpers.contains(cdhash)) {
      checked.verdict = Verdict::allowedRunning(cdhash);
      return checked;
    }
  }
  return refused(staticCodeChanged);
}

std::string PeerPolicy::refusal(std::int32_t status) {
  namespace code = platform::CodeStatus;
  switch (status) {
    // The class has its own staticCodeChanged, which check refuses with; the two must be equal for
    // this wording to be chosen.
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
      // Keeps the number, so that statuses without wording of their own can still be told apart.
      return "its signature could not be checked (status " + std::to_string(status) + ")";
  }
}

}  // namespace parlorix
