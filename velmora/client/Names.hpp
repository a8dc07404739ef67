// Verified business names as the server attaches them to users and messages.
#pragma once

#include <optional>
#include <string>

#include "velmora/binary/Node.hpp"
#include "velmora/types/Message.hpp"

namespace velmora {

// None (without error) unless the node is a "business" node with a
// "verified_name" child; certificate decoding errors are thrown as they are.
std::optional<types::VerifiedName> parseVerifiedName(const binary::Node& node);
// None when the content is not bytes.
std::optional<types::VerifiedName> parseVerifiedNameContent(const binary::Node& node);
// The business name the certificate's details carry (empty when none).
std::string verifiedBusinessName(const types::VerifiedName& name);

}  // namespace velmora
