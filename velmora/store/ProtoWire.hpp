// Just enough of the protobuf wire format to take the Signal layer's stored
// records apart and put them together again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmora/util/Error.hpp"

namespace velmora::store::protowire {

struct Field {
  std::uint32_t number = 0;
  int wireType = 0;  // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
  std::uint64_t number64 = 0;
  std::vector<std::uint8_t> bytes;
};

// Throws velmora::Error on a truncated or malformed message.
std::vector<Field> Parse(std::span<const std::uint8_t> data);

class Writer {
 public:
  void varint(std::uint32_t number, std::uint64_t value);
  void bytes(std::uint32_t number, std::span<const std::uint8_t> value);
  void fixed64(std::uint32_t number, std::uint64_t value);
  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  void raw(std::uint64_t value);
  std::vector<std::uint8_t> out_;
};

}  // namespace velmora::store::protowire
