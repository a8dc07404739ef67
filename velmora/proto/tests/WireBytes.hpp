#pragma once

#include <cstdint>
#include <string>

// Hand-made wire encodings, so that tests decode bytes as a peer would send
// them rather than bytes our own encoder produced.
namespace velmora::proto::testing {

inline std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

inline std::string varintField(int number, std::uint64_t value) {
  return varint(static_cast<std::uint64_t>(number) << 3) + varint(value);
}

inline std::string bytesField(int number, const std::string& value) {
  return varint((static_cast<std::uint64_t>(number) << 3) | 2) + varint(value.size()) + value;
}

}  // namespace velmora::proto::testing
