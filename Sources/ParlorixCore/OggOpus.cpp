#include "ParlorixCore/OggOpus.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// Large enough that a whole file is read in few calls, small enough to be
// nothing next to the audio's own buffers.
constexpr std::size_t readBuffer = 64 * 1024;
// The longest prefix any check of a packet reads: the identification header.
constexpr std::size_t headBytes = 19;

// The source's bytes through one buffer of fixed size.
class Input {
 public:
  explicit Input(const OggOpus::Source& source) : source_(source), buffer_(readBuffer) {}

  // Copies up to `into.size()` bytes; fewer only at the end of the data.
  std::size_t read(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    take(into.size(), [&](std::span<const std::uint8_t> piece) {
      std::memcpy(into.data() + got, piece.data(), piece.size());
      got += piece.size();
    });
    return got;
  }

  // Hands the next `count` bytes to `use` in pieces; false when the data
  // ends first.
  template <class Use>
  bool take(std::size_t count, Use&& use) {
    while (count > 0) {
      if (at_ == end_ && !refill()) return false;
      std::size_t piece = std::min(count, end_ - at_);
      use(std::span<const std::uint8_t>(buffer_.data() + at_, piece));
      at_ += piece;
      count -= piece;
    }
    return true;
  }

 private:
  bool refill() {
    if (done_) return false;
    at_ = 0;
    end_ = std::min(source_(std::span(buffer_)), buffer_.size());
    done_ = end_ == 0;
    return !done_;
  }

  const OggOpus::Source& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool done_ = false;
};

// The packets of the stream in order, checked as they come: the first is
// the identification header, the second the comment header, the rest audio.
// The failures wait for `finish`, so that a damaged container anywhere in the
// file is reported before anything about its packets.
class Packets {
 public:
  // The sample count of an audio packet to keep; none for a header packet,
  // an empty one, or any after the first whose count fails.
  std::optional<int> take(std::span<const std::uint8_t> head, std::uint64_t length) {
    std::uint64_t index = index_++;
    if (index == 0) {
      id_.assign(head.begin(), head.begin() + std::min(head.size(), headBytes));
      idLength_ = length;
      return std::nullopt;
    }
    if (index == 1) {
      tags_ = startsWith(head, 0, "OpusTags");
      return std::nullopt;
    }
    if (length == 0 || failure_) return std::nullopt;
    try {
      int count = OggOpus::samples(head);
      // At most 5760 per packet of at least one byte: no file is long
      // enough to carry this past 64 bits.
      samples_ += count;
      return count;
    } catch (const OggOpus::Failure& failure) {
      failure_ = failure;
      return std::nullopt;
    }
  }

  OggOpus::Head finish() const {
    using Failure = OggOpus::Failure;
    if (index_ == 0) throw Failure::truncated();
    if (idLength_ < headBytes || !startsWith(id_, 0, "OpusHead")) throw Failure::notOpus();
    if (id_[8] > 15) throw Failure::unsupported("OpusHead version " + std::to_string(id_[8]));
    OggOpus::Head head;
    head.channels = id_[9];
    head.preSkip = le16(id_, 10);
    head.inputSampleRate = le32(id_, 12);
    head.outputGain = static_cast<std::int16_t>(le16(id_, 16));
    head.mappingFamily = id_[18];
    if (head.mappingFamily == 0 && (head.channels < 1 || head.channels > 2)) {
      throw Failure::unsupported(std::to_string(head.channels) + " channels");
    }
    if (index_ < 2 || !tags_) throw Failure::notOpus();
    if (failure_) throw *failure_;
    return head;
  }

  std::int64_t samples() const { return samples_; }

 private:
  std::uint64_t index_ = 0;
  std::vector<std::uint8_t> id_;
  std::uint64_t idLength_ = 0;
  bool tags_ = false;
  std::optional<OggOpus::Failure> failure_;
  std::int64_t samples_ = 0;
};

}  // namespace

std::int64_t OggOpus::walk(const Source& source, std::size_t keep, const PacketSink& packet) {
  Input in(source);
  std::vector<std::uint8_t> open;
  std::uint64_t openLength = 0;
  std::optional<std::uint32_t> serial;
  std::int64_t granule = 0;
  std::uint8_t header[pageHeaderSize];
  std::uint8_t lacing[255];

  for (;;) {
    std::size_t got = in.read(header);
    if (got == 0) break;
    std::span<const std::uint8_t> page(header, got);
    if (got < pageHeaderSize) throw Failure::truncated();
    if (!startsWith(page, 0, "OggS")) throw Failure::notOgg();
    if (header[4] != 0) throw Failure::unsupported("Ogg version " + std::to_string(header[4]));
    auto pageGranule = static_cast<std::int64_t>(le64(page, 6));
    std::uint32_t pageSerial = le32(page, 14);
    std::size_t segments = header[26];
    if (in.read(std::span(lacing, segments)) < segments) throw Failure::truncated();

    if (!serial) serial = pageSerial;
    // Pages of another logical stream are walked, so a damaged one still
    // fails the walk, but nothing is taken from them.
    bool ours = pageSerial == *serial;
    for (std::size_t i = 0; i < segments; ++i) {
      std::size_t length = lacing[i];
      bool whole = in.take(length, [&](std::span<const std::uint8_t> piece) {
        if (!ours || open.size() >= keep) return;
        std::size_t room = std::min(piece.size(), keep - open.size());
        open.insert(open.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(room));
      });
      if (!whole) throw Failure::truncated();
      if (!ours) continue;
      openLength += length;
      // A full 255 segment leaves the packet open, across the page end too,
      // whatever the page's continuation flag says.
      if (length < 255) {
        packet(open, openLength);
        open.clear();
        openLength = 0;
      }
    }
    // -1 marks a page on which no packet ends.
    if (ours && pageGranule >= 0) granule = pageGranule;
  }
  // A packet still open at the end of the data is incomplete and dropped.
  return granule;
}

OggOpus::Summary OggOpus::check(const Source& source) {
  Packets packets;
  Summary summary;
  summary.granule =
      walk(source, headBytes, [&](std::span<const std::uint8_t> head, std::uint64_t length) {
        packets.take(head, length);
      });
  summary.head = packets.finish();
  summary.samples = packets.samples();
  return summary;
}

OggOpus::Source OggOpus::bytes(std::span<const std::uint8_t> data) {
  return [data, at = std::size_t{0}](std::span<std::uint8_t> into) mutable {
    std::size_t count = std::min(into.size(), data.size() - at);
    if (count > 0) std::memcpy(into.data(), data.data() + at, count);
    at += count;
    return count;
  };
}

OggOpus::OggOpus(std::span<const std::uint8_t> data) {
  Packets found;
  granule = walk(bytes(data), data.size(),
                 [&](std::span<const std::uint8_t> bytes, std::uint64_t length) {
                   if (auto count = found.take(bytes, length)) {
                     packets.push_back(Packet{{bytes.begin(), bytes.end()}, *count});
                   }
                 });
  head = found.finish();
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
