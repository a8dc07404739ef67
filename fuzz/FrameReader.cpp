// The frame socket's reader: websocket messages of any sizes (the input cut
// where its own bytes say) become the frames of the byte stream they make
// together. The frames handed on must be exactly those that a plain reading
// of the whole stream finds, and what is left over must be the unfinished
// frame at its end.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/Expect.hpp"
#include "velmora/socket/FrameReader.hpp"

using velmora::socket::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cuts between messages; the rest is the stream.
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  std::uint32_t seed = data[0] | 1u;
  velmora::socket::FrameReader reader;
  std::vector<Bytes> frames;
  for (std::size_t pos = 0; pos < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t cut = std::min<std::size_t>(stream.size() - pos, (seed >> 16) % 300);
    auto got = reader.feed(Bytes(stream.begin() + pos, stream.begin() + pos + cut));
    for (auto& frame : got)
      frames.push_back(std::move(frame));
    pos += cut;
  }

  std::vector<Bytes> expected;
  std::size_t pos = 0;
  while (stream.size() - pos >= 3) {
    const std::size_t length =
        (std::size_t{stream[pos]} << 16) | (std::size_t{stream[pos + 1]} << 8) | stream[pos + 2];
    if (stream.size() - pos - 3 < length) break;
    expected.emplace_back(stream.begin() + pos + 3, stream.begin() + pos + 3 + length);
    pos += 3 + length;
  }
  FUZZ_EXPECT(frames == expected);
  const std::size_t left = stream.size() - pos;
  FUZZ_EXPECT(reader.inLength() == (left > 0 && left < 3));
  FUZZ_EXPECT(reader.pending() == (left >= 3 ? left - 3 : 0));
  return 0;
}
