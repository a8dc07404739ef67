#include "velmora/store/ProtoWire.hpp"

namespace velmora::store::protowire {
namespace {

std::uint64_t readVarint(std::span<const std::uint8_t> data, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) throw Error("truncated varint");
    const std::uint8_t b = data[pos++];
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return value;
  }
  throw Error("varint too long");
}

}  // namespace

std::vector<Field> Parse(std::span<const std::uint8_t> data) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::uint64_t key = readVarint(data, pos);
    Field field;
    field.number = static_cast<std::uint32_t>(key >> 3);
    field.wireType = static_cast<int>(key & 7);
    if (field.number == 0) throw Error("invalid field number 0");
    switch (field.wireType) {
      case 0:
        field.number64 = readVarint(data, pos);
        break;
      case 1:
      case 5: {
        const std::size_t size = field.wireType == 1 ? 8 : 4;
        if (data.size() - pos < size) throw Error("truncated fixed field");
        for (std::size_t i = 0; i < size; ++i)
          field.number64 |= static_cast<std::uint64_t>(data[pos + i]) << (8 * i);
        pos += size;
        break;
      }
      case 2: {
        const std::uint64_t length = readVarint(data, pos);
        if (length > data.size() - pos) throw Error("truncated length-delimited field");
        field.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                           data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        break;
      }
      default:
        throw Error("unsupported wire type " + std::to_string(field.wireType));
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

void Writer::raw(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::varint(std::uint32_t number, std::uint64_t value) {
  raw(static_cast<std::uint64_t>(number) << 3);
  raw(value);
}

void Writer::bytes(std::uint32_t number, std::span<const std::uint8_t> value) {
  raw((static_cast<std::uint64_t>(number) << 3) | 2);
  raw(value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Writer::fixed64(std::uint32_t number, std::uint64_t value) {
  raw((static_cast<std::uint64_t>(number) << 3) | 1);
  for (int i = 0; i < 8; ++i)
    out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace velmora::store::protowire
