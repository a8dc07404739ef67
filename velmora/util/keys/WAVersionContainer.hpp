// The WhatsApp client version this build reports, and its hash as the
// registration data carries it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmora::util::keys {

struct WAVersionContainer {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // The three numbers in decimal joined by ".".
  std::string String() const;
  // MD5 of String().
  std::array<std::uint8_t, 16> Hash() const;

  friend bool operator==(const WAVersionContainer&, const WAVersionContainer&) = default;
};

// The version of this build.
const WAVersionContainer& CurrentVersion();
// Hash() of CurrentVersion(), computed once.
const std::array<std::uint8_t, 16>& CurrentVersionHash();

}  // namespace velmora::util::keys
