// Who the product's programs are to code signing: the identifier each
// executable is signed with, and the team whose key signs them. The signer
// writes these into the manifests and every peer check requires them, so
// they live once, here, where both sides already look.
#pragma once

#include <string_view>

namespace parlorix::platform::ProductIdentity {

// The fingerprint of the maker's signing key, a build setting
// (PARLORIX_SIGNING_TEAM); empty when the build names no team.
extern const std::string_view signingTeam;

inline constexpr std::string_view application = "com.parlorix.app";
inline constexpr std::string_view bridgeHelper = "com.parlorix.app.helper";
// Also the name the application starts the service by.
inline constexpr std::string_view whatsAppService = "com.parlorix.app.XPCVelmoraService";
// The wake helper is signed under the name it is reached by.
inline constexpr std::string_view wakeHelper = "com.parlorix.wake";

}  // namespace parlorix::platform::ProductIdentity
