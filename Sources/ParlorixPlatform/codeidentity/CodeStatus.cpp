/*
 * Builds the full message once, at construction, so what() only hands out a pointer.
 */
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

namespace parlorix::platform {

// text_ is made from detail_, as the parameter is already moved from; detail_ must stay declared
// before it.
CodeIdentityError::CodeIdentityError(std::int32_t status, std::string detail)
    : status_(status),
      detail_(std::move(detail)),
      text_(detail_ + " (status " + std::to_string(status) + ")") {}

}  // namespace parlorix::platform
