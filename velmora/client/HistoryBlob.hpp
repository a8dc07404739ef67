// Decoding the blob of a history-sync notice: a zlib stream holding one
// HistorySync message. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace WAWebProtobufsHistorySync {
class HistorySync;
}

namespace velmora {

// Inflates and parses a blob, refusing one that inflates past the limit: the
// blob comes from outside and a small one may claim to hold gigabytes. Its
// size is counted first, keeping nothing, and only a blob within the limit
// is inflated again, straight into the parser. Throws velmora::Error
// ("failed to prepare to decompress: ...", "failed to decompress: ...",
// "failed to unmarshal: ...").
std::shared_ptr<WAWebProtobufsHistorySync::HistorySync> ParseHistorySyncBlob(
    std::span<const std::uint8_t> compressed, std::size_t limit);

}  // namespace velmora
