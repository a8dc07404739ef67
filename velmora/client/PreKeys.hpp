// Prekeys between the key records and the node form the server uses.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "velmora/binary/Node.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora {

// What another device needs to start a session with one device: the keys
// of its bundle as the server hands them out. The Signal layer builds its
// own bundle value from this.
struct PreKeyBundle {
  std::uint32_t RegistrationID = 0;
  std::uint32_t DeviceID = 0;
  std::optional<std::uint32_t> PreKeyID;
  std::optional<util::keys::Key32> PreKeyPublic;
  std::uint32_t SignedPreKeyID = 0;
  util::keys::Key32 SignedPreKeyPublic{};
  util::keys::Signature64 SignedPreKeySignature{};
  util::keys::Key32 IdentityKey{};
  friend bool operator==(const PreKeyBundle&, const PreKeyBundle&) = default;
};

// One device's answer of a fetch: a bundle or why there is none.
struct PreKeyResp {
  std::optional<PreKeyBundle> bundle;
  std::exception_ptr err;
};

// A one-time prekey becomes "key", a signed one "skey"; the id travels as
// its low three bytes.
binary::Node preKeyToNode(const util::keys::PreKey& key);
binary::NodeList preKeysToNodes(const std::vector<util::keys::PreKey>& keys);
// The public half of a "key" or "skey" node.
util::keys::PreKey nodeToPreKey(const binary::Node& node);
// The bundle in one device's node of a fetch answer (or of a retry receipt,
// which nests the keys in "keys").
PreKeyBundle nodeToPreKeyBundle(std::uint32_t deviceID, const binary::Node& node);

}  // namespace velmora
