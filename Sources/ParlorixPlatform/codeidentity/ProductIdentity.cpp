#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"

#ifndef PARLORIX_SIGNING_TEAM
#define PARLORIX_SIGNING_TEAM ""
#endif

namespace parlorix::platform::ProductIdentity {

// A view of a literal: constant-initialized, so other files' statics may read
// it during their own initialization.
const std::string_view signingTeam = PARLORIX_SIGNING_TEAM;

}  // namespace parlorix::platform::ProductIdentity
