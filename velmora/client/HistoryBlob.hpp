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

// Inflates and parses a blob, refusing one that inflates past `limit` bytes
// or whose parsed form would hold more than `parsedLimit` bytes: the blob
// comes from outside, a small one may claim to hold gigabytes, and a blob of
// many tiny records parses to some 70 times its size. A first pass inflates
// it keeping nothing (the inflater's buffers and one record's nesting),
// counting its bytes and walking its wire format for what each object,
// string and slot would take; only a blob within both limits is inflated
// again, straight into the parser. The peak beside the compressed blob is
// then about parsedLimit. Throws velmora::Error ("failed to prepare to
// decompress: ...", "failed to decompress: ...", "failed to unmarshal:
// ...").
std::shared_ptr<WAWebProtobufsHistorySync::HistorySync> ParseHistorySyncBlob(
    std::span<const std::uint8_t> compressed, std::size_t limit, std::size_t parsedLimit);

}  // namespace velmora
