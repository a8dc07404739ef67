#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

namespace parlorix::platform {

CodeIdentityError::CodeIdentityError(std::int32_t status, std::string detail)
    : status_(status), text_(std::move(detail) + " (status " + std::to_string(status) + ")") {}

}  // namespace parlorix::platform
