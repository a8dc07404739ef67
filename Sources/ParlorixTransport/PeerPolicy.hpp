// Decides whether a process that connects to the bridge socket may talk to
// the engine: always the same user; with a requirement, also running code
// whose signature meets it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"
#include "ParlorixTransport/Peer.hpp"

namespace parlorix {

class PeerPolicy {
 public:
  struct Verdict {
    enum class Kind { allowedRunning, refused, allowed, otherUser };
    Kind kind = Kind::refused;
    // For allowedRunning: the running code's code-directory hash.
    std::string cdhash;
    // For refused: the code-signature status that decided.
    std::int32_t status = 0;

    static Verdict allowedRunning(std::string cdhash) { return {Kind::allowedRunning, cdhash, 0}; }
    static Verdict refused(std::int32_t status) { return {Kind::refused, {}, status}; }
    static Verdict allowed() { return {Kind::allowed, {}, 0}; }
    static Verdict otherUser() { return {Kind::otherUser, {}, 0}; }

    bool allows() const { return kind == Kind::allowedRunning || kind == Kind::allowed; }
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // The signing team's identifier (ProductIdentity::signingTeam).
  static const std::string team;
  // The bridge helper's code-signing identifier.
  static constexpr std::string_view helperIdentifier = platform::ProductIdentity::bridgeHelper;
  // The status of running code whose file on disk no longer matches it.
  static constexpr std::int32_t staticCodeChanged = -67034;

  // The verifier carries the trusted signer keys; by default the build's.
  PeerPolicy(std::optional<std::string> requirement, std::set<std::string> releasedHelpers,
             platform::CodeVerifier verifier =
                 platform::CodeVerifier(platform::CodeVerifier::builtInAnchors()));

  // Code signed by the team's key.
  static std::string teamRequirement(std::string_view team);
  // Code with that identifier, signed by the team's key.
  static PeerPolicy signed_(std::string_view teamIdentifier, std::string_view identifier,
                            std::set<std::string> releasedHelpers,
                            platform::CodeVerifier verifier =
                                platform::CodeVerifier(platform::CodeVerifier::builtInAnchors()));

  // A verdict and the code check it came from (its status noSuchCode and
  // nothing read when the verdict needed no code).
  struct Checked {
    Verdict verdict;
    platform::CodeVerifier::Outcome code;
  };
  // Never throws; reads the peer's running code only when a requirement is
  // set, its manifest first: a program without one, or signed by someone
  // else, is refused before any of it is hashed.
  Checked check(const Peer& peer) const;
  Verdict verdict(const Peer& peer) const { return check(peer).verdict; }
  // Whether the verdict on the peer needs its program's files: false when
  // verdict() decides from the peer alone.
  bool readsCode(const Peer& peer) const;
  // Why a peer refused with the status was refused, in words that name what
  // was found about its program ("it has no signature manifest beside its
  // program"), for the line the refused peer reads.
  static std::string refusal(std::int32_t status);
  bool allows(const Peer& peer) const { return verdict(peer).allows(); }

  // A code requirement; none means that the same user suffices.
  std::optional<std::string> requirement;
  // Code-directory hashes (40 lower-case hexadecimal digits) of released
  // helper builds admitted when only their file on disk has changed.
  std::set<std::string> releasedHelpers;
  platform::CodeVerifier verifier;
};

}  // namespace parlorix
