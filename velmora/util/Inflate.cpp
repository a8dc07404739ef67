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
  Compression format = Compression::Zlib;
  z_stream z{};
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { inflateEnd(&z); }
};

namespace {

// Every second frame of the chat transport is deflated, and a stream made
// and ended for each (zlib's state and its 32 KiB window, allocated and
// freed) was a share of every message's cost: each thread keeps one
// initialised stream per format between inflaters, reset when given back.
struct KeptStreams {
  std::unique_ptr<Inflater::State> kept[2];
  ~KeptStreams();
};
// Trivially destructible, so still readable when an inflater ends after
// the thread's kept streams did.
thread_local bool keptStreamsGone = false;
thread_local KeptStreams keptStreams;

KeptStreams::~KeptStreams() {
  keptStreamsGone = true;
}

std::size_t slotOf(Compression format) {
  return format == Compression::Gzip ? 1 : 0;
}

}  // namespace

Inflater::Inflater(std::span<const std::uint8_t> input, Compression format, std::size_t limit) {
  if (input.size() > std::numeric_limits<uInt>::max())
    throw InflateError(Kind::TooLarge, "input too large");
  if (!keptStreamsGone) state_ = std::move(keptStreams.kept[slotOf(format)]);
  if (!state_) {
    auto fresh = std::make_unique<State>();
    const int bits = format == Compression::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&fresh->z, bits) != Z_OK) {
      // Nothing to end: a failed init leaves no state behind.
      fresh->z = z_stream{};
      throw InflateError(Kind::NoMemory, "cannot initialise");
    }
    fresh->format = format;
    state_ = std::move(fresh);
  }
  state_->input = input;
  state_->limit = limit;
  state_->total = 0;
  state_->ended = false;
  state_->z.next_in = const_cast<Bytef*>(input.data());
  state_->z.avail_in = static_cast<uInt>(input.size());
}

Inflater::~Inflater() {
  if (!state_ || keptStreamsGone || inflateReset(&state_->z) != Z_OK) return;
  state_->input = {};
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  state_->z.next_out = nullptr;
  state_->z.avail_out = 0;
  auto& slot = keptStreams.kept[slotOf(state_->format)];
  if (!slot) slot = std::move(state_);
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
