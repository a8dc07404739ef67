// Prekeys between the key records and the node form the server uses.
#pragma once

#include "velmora/binary/Node.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora {

// A one-time prekey becomes "key", a signed one "skey"; the id travels as
// its low three bytes.
binary::Node preKeyToNode(const util::keys::PreKey& key);
binary::NodeList preKeysToNodes(const std::vector<util::keys::PreKey>& keys);
// The public half of a "key" or "skey" node.
util::keys::PreKey nodeToPreKey(const binary::Node& node);

}  // namespace velmora
