#include "ParlorixCore/OggOpus.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace parlorix {

namespace {

constexpr std::size_t pageHeaderSize = 27;

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | bytes[at + i];
  return value;
}

std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[at + i];
  return value;
}

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic) {
  std::size_t length = std::strlen(magic);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

std::string describe(const OggOpus::Failure::Case& c) {
  struct Describe {
    std::string operator()(const OggOpus::Failure::Unsupported& u) const {
      return "Unsupported Opus stream: " + u.detail + ".";
    }
    std::string operator()(const OggOpus::Failure::NotOgg&) const { return "Not an Ogg file."; }
    std::string operator()(const OggOpus::Failure::Truncated&) const {
      return "The audio file is cut short.";
    }
    std::string operator()(const OggOpus::Failure::NotOpus&) const {
      return "The audio is not Opus.";
    }
  };
  return std::visit(Describe{}, c);
}

}  // namespace

OggOpus::Failure::Failure(Case c) : case_(std::move(c)), description_(describe(case_)) {}

OggOpus::OggOpus(std::span<const std::uint8_t> data) {
  std::vector<std::vector<std::uint8_t>> all;
  std::vector<std::uint8_t> open;
  std::optional<std::uint32_t> serial;
  std::size_t pos = 0;

  while (pos < data.size()) {
    if (data.size() - pos < pageHeaderSize) throw Failure::truncated();
    if (!startsWith(data, pos, "OggS")) throw Failure::notOgg();
    if (data[pos + 4] != 0) {
      throw Failure::unsupported("Ogg version " + std::to_string(data[pos + 4]));
    }
    auto pageGranule = static_cast<std::int64_t>(le64(data, pos + 6));
    std::uint32_t pageSerial = le32(data, pos + 14);
    std::size_t segments = data[pos + 26];
    if (pos + pageHeaderSize + segments > data.size()) throw Failure::truncated();

    if (!serial) serial = pageSerial;
    // Pages of another logical stream are walked, so a damaged one still
    // fails the parse, but nothing is taken from them.
    bool ours = pageSerial == *serial;

    std::size_t body = pos + pageHeaderSize + segments;
    for (std::size_t i = 0; i < segments; ++i) {
      std::size_t length = data[pos + pageHeaderSize + i];
      if (length > data.size() - body) throw Failure::truncated();
      if (ours) {
        open.insert(open.end(), data.begin() + body, data.begin() + body + length);
        // A full 255 segment leaves the packet open, across the page end too,
        // whatever the page's continuation flag says.
        if (length < 255) all.push_back(std::exchange(open, {}));
      }
      body += length;
    }
    // -1 marks a page on which no packet ends.
    if (ours && pageGranule >= 0) granule = pageGranule;
    pos = body;
  }
  // A packet still open at the end of the data is incomplete and dropped.

  if (all.empty()) throw Failure::truncated();
  const auto& id = all[0];
  if (id.size() < 19 || !startsWith(id, 0, "OpusHead")) throw Failure::notOpus();
  if (id[8] > 15) throw Failure::unsupported("OpusHead version " + std::to_string(id[8]));
  head.channels = id[9];
  head.preSkip = le16(id, 10);
  head.inputSampleRate = le32(id, 12);
  head.outputGain = static_cast<std::int16_t>(le16(id, 16));
  head.mappingFamily = id[18];
  if (head.mappingFamily == 0 && (head.channels < 1 || head.channels > 2)) {
    throw Failure::unsupported(std::to_string(head.channels) + " channels");
  }

  if (all.size() < 2 || !startsWith(all[1], 0, "OpusTags")) throw Failure::notOpus();

  for (std::size_t i = 2; i < all.size(); ++i) {
    if (all[i].empty()) continue;
    int count = samples(all[i]);
    packets.push_back(Packet{std::move(all[i]), count});
  }
}

double OggOpus::duration() const {
  std::int64_t kept = std::max<std::int64_t>(0, granule - head.preSkip);
  return static_cast<double>(kept) / 48000.0;
}

int OggOpus::samples(std::span<const std::uint8_t> packet) {
  if (packet.empty()) throw Failure::truncated();
  std::uint8_t toc = packet[0];
  // Frame duration in units of 2.5 ms (120 samples at 48 kHz).
  int units;
  if (toc < 96) {
    static constexpr int silk[] = {4, 8, 16, 24};
    units = silk[(toc >> 3) & 3];
  } else if (toc < 128) {
    static constexpr int hybrid[] = {4, 8};
    units = hybrid[(toc >> 3) & 1];
  } else {
    static constexpr int celt[] = {1, 2, 4, 8};
    units = celt[(toc >> 3) & 3];
  }
  int frames;
  switch (toc & 3) {
    case 0:
      frames = 1;
      break;
    case 1:
    case 2:
      frames = 2;
      break;
    default:
      if (packet.size() < 2) throw Failure::truncated();
      frames = packet[1] & 0x3f;
  }
  // At most 24 units x 63 frames x 120: far inside an int.
  int count = units * frames * 120;
  if (count < 1 || count > 5760) {
    throw Failure::unsupported("a packet of " + std::to_string(count) + " samples");
  }
  return count;
}

}  // namespace parlorix
