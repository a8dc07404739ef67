// A summation hash over byte strings: every input is expanded with HKDF and
// added to (or subtracted from) the hash word by word, so the hash of a set
// does not depend on the order its members were added in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::appstate::lthash {

using Bytes = std::vector<std::uint8_t>;

struct LTHash {
  std::string Info;
  std::uint8_t Size = 0;

  // Subtracts every string of subtract, then adds every string of add. The
  // words are 16-bit little-endian and wrap around on their own, without
  // carrying into their neighbours.
  void SubtractThenAddInPlace(std::span<std::uint8_t> base, const std::vector<Bytes>& subtract,
                              const std::vector<Bytes>& add) const;

 private:
  void multipleOp(std::span<std::uint8_t> base, const std::vector<Bytes>& input,
                  bool subtract) const;
};

// The hash of an app-state collection's value MACs.
inline const LTHash WAPatchIntegrity{"WhatsApp Patch Integrity", 128};

}  // namespace velmora::appstate::lthash
