/*
 * Exercises Unpack on frames made of a flag byte and a body. Helpers build compressed bodies and
 * turn a failure into its message, so the tests can compare exact texts. Good frames are also
 * passed through Unmarshal to compare the resulting node with the original.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "velmora/binary/Decoder.hpp"
#include "velmora/binary/Encoder.hpp"

namespace velmora::binary {
namespace {

// zlib takes size as the buffer's capacity and overwrites it with the length used, hence the final
// resize. The :: is needed to reach zlib instead of this function.
Bytes compress(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  EXPECT_EQ(::compress(out.data(), &size, data.data(), data.size()), Z_OK);
  out.resize(size);
  return out;
}

Bytes frame(std::uint8_t flag, const Bytes& body) {
  Bytes out(body.size() + 1, flag);
  std::copy(body.begin(), body.end(), out.begin() + 1);
  return out;
}

// Returns "unpacked" on success, so an unexpected success fails the text comparison.
std::string failure(const Bytes& data, std::size_t limit = DefaultMaxUnpackedSize) {
  try {
    Unpack(data, limit);
  } catch (const Error& e) {
    return e.what();
  }
  return "unpacked";
}

TEST(Unpack, CompressedFramesDecodeLikePlainOnes) {
  Node node("message", {{"id", "1"}}, Bytes(1000, 'x'));
  auto plain = Marshal(node);
  Bytes encoding(plain.begin() + 1, plain.end());

  EXPECT_EQ(Unpack(plain), encoding);
  EXPECT_EQ(Unmarshal(Unpack(frame(2, compress(encoding)))), node);
  // Other flag bits are ignored.
  EXPECT_EQ(Unmarshal(Unpack(frame(0x06, compress(encoding)))), node);
  // Compressed bytes behind a plain flag are not a node.
  EXPECT_THROW(Unmarshal(Unpack(frame(0, compress(encoding)))), Error);
}

TEST(Unpack, RefusesBrokenAndOversizedFrames) {
  EXPECT_EQ(failure({}), "frame has no flag byte");
  // The low four bits of 0x12 are 2, while zlib requires method 8.
  EXPECT_EQ(failure(frame(2, {0x12, 0x34})), "failed to create zlib reader: zlib: invalid header");
  EXPECT_EQ(failure(frame(2, {})), "failed to create zlib reader: unexpected EOF");

  auto compressed = compress(Bytes(5000, 'a'));
  // Removes the four-byte checksum and the last two bytes of the deflate data.
  Bytes truncated(compressed.begin(), compressed.end() - 6);
  EXPECT_EQ(failure(frame(2, truncated)), "unexpected EOF");
  Bytes corrupt = compressed;
  // Byte 2 follows the two-byte zlib header; 0xFF there selects the reserved block type 3.
  corrupt[2] = 0xFF;
  EXPECT_TRUE(failure(frame(2, corrupt)).starts_with("flate: corrupt input"));

  // Eight MiB of zeros compress to a few KiB; the limit stops the inflation.
  auto bomb = compress(Bytes(8 * 1024 * 1024, 0));
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(failure(frame(2, bomb), 1024 * 1024),
            "decompressed frame is larger than 1048576 bytes");
  // The same frame passes under the default limit.
  EXPECT_EQ(Unpack(frame(2, bomb)).size(), 8u * 1024 * 1024);
}

}  // namespace
}  // namespace velmora::binary
