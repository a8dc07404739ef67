// The state of one collection (its version and LTHash) and the four MACs that
// tie a patch, a snapshot and each mutation to the key that wrote them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "velmora/appstate/Keys.hpp"
#include "waServerSync/WAWebProtobufsServerSync.pb.h"

namespace velmora::appstate {

using SyncdOperation = WAWebProtobufsServerSync::SyncdMutation::SyncdOperation;

struct HashState {
  std::uint64_t Version = 0;
  std::array<std::uint8_t, 128> Hash{};

  // The value of the entry before the mutation at position: its value MAC,
  // or none. Throws on a store failure.
  using PreviousValue =
      std::function<std::optional<Bytes>(const Bytes& indexMAC, std::size_t position)>;

  // Takes the previous values out of the hash and the new SET values into
  // it, all in one pass at the end. Returns the warnings (REMOVEs of entries
  // never set); Version is left for the caller. Throws when a lookup fails
  // (the hash is then unchanged) or a SET has no value MAC.
  std::vector<std::exception_ptr> updateHash(
      const google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation>& mutations,
      const PreviousValue& getPrevSetValueMAC);

  Bytes generateSnapshotMAC(const WAPatchName& name, std::span<const std::uint8_t> key) const;
};

// The last 32 bytes of a value blob; throws when the blob is shorter.
Bytes valueMACOf(const std::string& valueBlob);

Bytes generatePatchMAC(const WAWebProtobufsServerSync::SyncdPatch& patch, const WAPatchName& name,
                       std::span<const std::uint8_t> key, std::uint64_t version);
Bytes generateContentMAC(int operation, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> keyID, std::span<const std::uint8_t> key);
// The index MAC of a decrypted index (its JSON text as sent).
Bytes generateIndexMAC(std::span<const std::uint8_t> index, std::span<const std::uint8_t> key);

enum class MACHash { SHA256, SHA512 };
// One HMAC over the plain concatenation of the parts.
Bytes concatAndHMAC(MACHash hash, std::span<const std::uint8_t> key,
                    std::initializer_list<std::span<const std::uint8_t>> parts);

// Lengths first, then every byte without stopping early.
bool macEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace velmora::appstate
