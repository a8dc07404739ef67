// The Ogg Opus splitter on any bytes: it yields packets or one of its
// failures, and what it yields holds together.
#include <cmath>
#include <cstdint>
#include <span>

#include "ParlorixCore/OggOpus.hpp"
#include "fuzz/Expect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const parlorix::OggOpus stream(std::span(data, size));
    for (const auto& packet : stream.packets) {
      FUZZ_EXPECT(!packet.data.empty());
      FUZZ_EXPECT(packet.samples >= 1 && packet.samples <= 5760);
    }
    const double seconds = stream.duration();
    FUZZ_EXPECT(std::isfinite(seconds) && seconds >= 0);
  } catch (const parlorix::OggOpus::Failure&) {
  }
  return 0;
}
