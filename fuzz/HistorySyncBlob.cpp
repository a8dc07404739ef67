// The blob of a history-sync notice. With an even first byte the rest is
// the blob as the phone would send it (the zlib layer's own parsing);
// otherwise the harness compresses the rest itself, so that it reaches the
// HistorySync parser behind the inflating. A blob that decodes must say it
// is within the limit, and its parsed form within its own.
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/Expect.hpp"
#include "velmora/client/HistoryBlob.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t limit = 1 << 20;
  std::vector<std::uint8_t> blob(data + 1, data + size);
  if (data[0] & 1) {
    uLongf length = compressBound(blob.size());
    std::vector<std::uint8_t> compressed(length);
    if (compress(compressed.data(), &length, blob.data(), blob.size()) != Z_OK) return 0;
    compressed.resize(length);
    blob = std::move(compressed);
  }
  try {
    auto history = velmora::ParseHistorySyncBlob(blob, limit, 8 * limit);
    FUZZ_EXPECT(history && history->ByteSizeLong() <= limit);
    FUZZ_EXPECT(history->SpaceUsedLong() <= 8 * limit);
  } catch (const std::exception&) {
  }
  return 0;
}
