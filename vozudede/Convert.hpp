// WhatsApp messages, history and groups as the records the application
// reads (ParlorixRecords/Wire.hpp). Text left empty, and a number left zero,
// by WhatsApp is left out of a record; the records' coding writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixRecords/Wire.hpp"
#include "vozudede/Ports.hpp"

namespace WAWebProtobufsE2E {
class Message;
}
namespace WAWebProtobufsHistorySync {
class HistorySync;
}

namespace vozudede {

namespace Wire = parlorix::Wire;

// Text WhatsApp leaves empty stays out of a record.
std::optional<std::string> unlessEmpty(const std::string& text);
std::optional<std::string> unlessEmpty(std::string&& text);
// A count WhatsApp leaves zero stays out of a record, and so does one that
// no JSON number holds exactly (a peer's claim of more than 2^53 bytes).
std::optional<std::int64_t> unlessZero(std::uint64_t value);
// A time in Unix seconds that a JSON number holds exactly: a peer's time
// beyond 2^53 seconds either way is pinned there rather than failing the
// whole event.
std::int64_t exactSeconds(std::int64_t seconds);

// The message with the kind, text, quoted and target id and media of its
// content added to the head's other fields; nothing when the content is not
// reported.
std::optional<Wire::Message> fillContent(Wire::Message head,
                                         const WAWebProtobufsE2E::Message* content);
std::string plainText(const WAWebProtobufsE2E::Message* content);
// Parts joined by " — ", the coordinates written "%.6f,%.6f" whatever the
// locale.
std::string describePlace(const std::string& name, const std::string& detail, double latitude,
                          double longitude);

// The record of a received message, or nothing when it is not reported.
std::optional<Wire::Message> convertMessage(const Context& ctx, Account& account,
                                            const velmora::types::events::Message& event);

// The LID and phone pairs a history payload carries, first offer winning.
std::vector<velmora::store::LIDMapping> historyMappings(
    const WAWebProtobufsHistorySync::HistorySync& payload);
// The name of a history sync type, or its number.
std::string syncTypeName(int value);

Wire::Chat chatInfo(const std::string& jid, const std::string& name, bool isGroup,
                    std::uint32_t unreadCount = 0, bool archived = false);

Wire::Group describeGroup(const velmora::types::GroupInfo& group, bool participants);

}  // namespace vozudede
