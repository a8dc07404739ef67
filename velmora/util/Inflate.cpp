#include "velmora/util/Inflate.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace velmora::util {

namespace {

using Kind = InflateError::Kind;

constexpr std::size_t ScratchSize = 32 * 1024;

}  // namespace

struct Inflater::State {
  std::span<const std::uint8_t> input;
  std::size_t limit = 0;
  std::size_t total = 0;
  bool ended = false;
  z_stream z{};
};

Inflater::Inflater(std::span<const std::uint8_t> input, Compression format, std::size_t limit)
    : state_(std::make_unique<State>()) {
  if (input.size() > std::numeric_limits<uInt>::max())
    throw InflateError(Kind::TooLarge, "input too large");
  state_->input = input;
  state_->limit = limit;
  const int bits = format == Compression::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
  if (inflateInit2(&state_->z, bits) != Z_OK)
    throw InflateError(Kind::NoMemory, "cannot initialise");
  state_->z.next_in = const_cast<Bytef*>(input.data());
  state_->z.avail_in = static_cast<uInt>(input.size());
}

Inflater::~Inflater() {
  inflateEnd(&state_->z);
}

void Inflater::rewind() {
  auto& s = *state_;
  if (inflateReset(&s.z) != Z_OK) throw InflateError(Kind::NoMemory, "cannot reset");
  s.z.next_in = const_cast<Bytef*>(s.input.data());
  s.z.avail_in = static_cast<uInt>(s.input.size());
  s.total = 0;
  s.ended = false;
}

std::size_t Inflater::read(std::uint8_t* out, std::size_t room) {
  auto& s = *state_;
  if (s.ended) return 0;
  room = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
  s.z.next_out = out;
  s.z.avail_out = static_cast<uInt>(room);
  for (;;) {
    // inflate() goes on while it has input and output room; a call that
    // only reads a header gives no output yet, so it is called again.
    const int result = ::inflate(&s.z, Z_NO_FLUSH);
    const std::size_t produced = room - s.z.avail_out;
    if (s.total + produced > s.limit)
      throw InflateError(Kind::TooLarge,
                         "stream is larger than " + std::to_string(s.limit) + " bytes");
    switch (result) {
      case Z_STREAM_END:
        s.ended = true;
        s.total += produced;
        return produced;
      case Z_OK:
        if (produced == 0) continue;
        s.total += produced;
        return produced;
      case Z_BUF_ERROR:
        // Output room was given, so no progress means the input ran out.
        throw InflateError(Kind::Truncated, "unexpected EOF");
      case Z_MEM_ERROR:
        throw InflateError(Kind::NoMemory, "out of memory");
      case Z_NEED_DICT:
        throw InflateError(Kind::Corrupt, "stream needs a dictionary");
      default:
        throw InflateError(Kind::Corrupt, s.z.msg != nullptr ? s.z.msg : "invalid data");
    }
  }
}

std::size_t InflatedSize(std::span<const std::uint8_t> input, std::size_t limit,
                         Compression format) {
  Inflater inflater(input, format, limit);
  std::array<std::uint8_t, ScratchSize> scratch;
  std::size_t total = 0;
  while (const std::size_t n = inflater.read(scratch.data(), scratch.size()))
    total += n;
  return total;
}

// Two passes: the first only counts the output (and refuses a bomb at the
// limit without keeping anything), the second inflates into a buffer of the
// counted size. Growing one buffer instead doubles it on the way, and near
// the limit holds the old and the new copy at once: up to three times the
// limit. A stream whose output fits in one scratch piece is kept from the
// first pass.
std::vector<std::uint8_t> InflateBounded(std::span<const std::uint8_t> input, std::size_t limit,
                                         Compression format) {
  Inflater inflater(input, format, limit);
  std::array<std::uint8_t, ScratchSize> scratch;
  std::size_t total = inflater.read(scratch.data(), scratch.size());
  const std::size_t first = total;
  bool onePiece = true;
  while (const std::size_t n = inflater.read(scratch.data(), scratch.size())) {
    onePiece = false;
    total += n;
  }
  if (onePiece) return std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + first);

  std::vector<std::uint8_t> out(total);
  inflater.rewind();
  std::size_t filled = 0;
  while (filled < total) {
    const std::size_t n = inflater.read(out.data() + filled, total - filled);
    if (n == 0) break;
    filled += n;
  }
  if (filled != total) throw InflateError(Kind::Corrupt, "stream changed while inflating");
  return out;
}

}  // namespace velmora::util
