#include <gtest/gtest.h>
#include <zlib.h>

#include "velmora/util/Inflate.hpp"

namespace velmora::util {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes deflated(const Bytes& data, Compression format) {
  z_stream z{};
  EXPECT_EQ(
      deflateInit2(&z, 6, Z_DEFLATED, format == Compression::Gzip ? 16 + MAX_WBITS : MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY),
      Z_OK);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.erase(out.end() - static_cast<std::ptrdiff_t>(z.avail_out), out.end());
  deflateEnd(&z);
  return out;
}

// Bytes that do not compress away, so that sizes near the scratch piece
// stay near it in the stream.
Bytes varied(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

InflateError::Kind failureKind(const Bytes& input, std::size_t limit, Compression format) {
  try {
    InflateBounded(input, limit, format);
  } catch (const InflateError& e) {
    return e.kind;
  }
  ADD_FAILURE() << "inflated";
  return InflateError::Kind::NoMemory;
}

TEST(InflateBounded, GivesTheWholeStreamUpToExactlyTheLimit) {
  // Around the scratch piece of 32 KiB, where the result is either kept from
  // the counting pass or inflated again.
  for (auto format : {Compression::Zlib, Compression::Gzip}) {
    for (std::size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 1000000u}) {
      SCOPED_TRACE(testing::Message()
                   << "gzip " << (format == Compression::Gzip) << " size " << size);
      const Bytes data = varied(size);
      Bytes stream = deflated(data, format);
      EXPECT_EQ(InflateBounded(stream, size, format), data);
      EXPECT_EQ(InflatedSize(stream, size, format), size);
      if (size > 0) {
        EXPECT_EQ(failureKind(stream, size - 1, format), InflateError::Kind::TooLarge);
      }
      // What follows the stream is not part of it.
      stream.push_back(0x42);
      EXPECT_EQ(InflateBounded(stream, size, format), data);
    }
  }
}

TEST(InflateBounded, BrokenStreamsSayWhatIsWrong) {
  const Bytes stream = deflated(varied(100000), Compression::Zlib);
  const Bytes truncated(stream.begin(), stream.end() - 10);
  EXPECT_EQ(failureKind(truncated, 1 << 20, Compression::Zlib), InflateError::Kind::Truncated);
  EXPECT_EQ(failureKind({}, 1 << 20, Compression::Zlib), InflateError::Kind::Truncated);
  Bytes corrupt = stream;
  corrupt[0] ^= 0xFF;
  EXPECT_EQ(failureKind(corrupt, 1 << 20, Compression::Zlib), InflateError::Kind::Corrupt);
  // A gzip stream read as zlib, and the other way round.
  EXPECT_EQ(failureKind(stream, 1 << 20, Compression::Gzip), InflateError::Kind::Corrupt);
  EXPECT_EQ(failureKind(deflated(varied(10), Compression::Gzip), 1 << 20, Compression::Zlib),
            InflateError::Kind::Corrupt);
  // A stream that asks for a preset dictionary.
  EXPECT_EQ(failureKind({0x78, 0xBB, 0, 0, 0, 0, 0x03, 0x00}, 1 << 20, Compression::Zlib),
            InflateError::Kind::Corrupt);
}

TEST(Inflater, PiecesAddUpAndRewindStartsOver) {
  const Bytes data = varied(200000);
  const Bytes stream = deflated(data, Compression::Zlib);
  Inflater inflater(stream, Compression::Zlib, data.size());
  for (int pass = 0; pass < 2; ++pass) {
    Bytes out;
    std::uint8_t piece[1000];
    while (const std::size_t n = inflater.read(piece, sizeof piece))
      out.insert(out.end(), piece, piece + n);
    EXPECT_EQ(out, data);
    EXPECT_EQ(inflater.read(piece, sizeof piece), 0u);
    inflater.rewind();
  }
}

// A thread keeps its zlib stream for the next inflater: one left anywhere
// (mid-stream, past its limit, on broken input, or still alive beside the
// next) never carries into what the next one reads.
TEST(Inflater, AStreamLeftAnywhereDoesNotReachTheNextOne) {
  const Bytes data = varied(100000);
  const Bytes stream = deflated(data, Compression::Zlib);
  Bytes corrupt = stream;
  corrupt[stream.size() / 2] ^= 0xFF;
  const Bytes truncated(stream.begin(), stream.end() - 10);
  struct Left {
    const char* what;
    const Bytes* input;
    std::size_t limit;
    std::size_t reads;  // pieces read before it is dropped
  };
  const Left cases[] = {
      {"dropped mid-stream", &stream, data.size(), 3},
      {"past its limit", &stream, 1000, 100},
      {"corrupt", &corrupt, data.size(), 100},
      {"truncated", &truncated, data.size(), 100},
  };
  for (const Left& left : cases) {
    SCOPED_TRACE(left.what);
    {
      Inflater first(*left.input, Compression::Zlib, left.limit);
      std::uint8_t piece[1000];
      try {
        for (std::size_t i = 0; i < left.reads && first.read(piece, sizeof piece) > 0; ++i) {
        }
      } catch (const InflateError&) {
      }
    }
    EXPECT_EQ(InflateBounded(stream, data.size(), Compression::Zlib), data);
  }
  // Two at once, of both formats, each its own stream.
  const Bytes gzipped = deflated(data, Compression::Gzip);
  Inflater outer(stream, Compression::Zlib, data.size());
  std::uint8_t piece[1000];
  ASSERT_GT(outer.read(piece, sizeof piece), 0u);
  EXPECT_EQ(InflateBounded(stream, data.size(), Compression::Zlib), data);
  EXPECT_EQ(InflateBounded(gzipped, data.size(), Compression::Gzip), data);
  outer.rewind();
  Bytes out;
  while (const std::size_t n = outer.read(piece, sizeof piece))
    out.insert(out.end(), piece, piece + n);
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace velmora::util
