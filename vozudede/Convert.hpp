// WhatsApp messages, history and groups as the bridge's JSON records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "vozudede/Ports.hpp"

namespace WAWebProtobufsE2E {
class Message;
}
namespace WAWebProtobufsHistorySync {
class HistorySync;
}

namespace vozudede {

// The parts of a message record that come before its content, in order.
struct MessageHead {
  std::string id;
  std::string chat;
  std::string sender;
  std::string rawChat;    // left out when equal to chat
  std::string rawSender;  // left out when equal to sender
  std::string pushName;
  bool fromMe = false;
  bool isGroup = false;
  std::int64_t timestamp = 0;
};

// Kind, text, quoted and target id and media of a content; nothing when the
// content is not reported.
std::optional<hublet::JSONObject> fillContent(const MessageHead& head,
                                              const WAWebProtobufsE2E::Message* content);
std::string plainText(const WAWebProtobufsE2E::Message* content);
// Parts joined by " — ", the coordinates written "%.6f,%.6f" whatever the
// locale.
std::string describePlace(const std::string& name, const std::string& detail, double latitude,
                          double longitude);

// The record of a received message, or nothing when it is not reported.
std::optional<hublet::JSONObject> convertMessage(const Context& ctx, Account& account,
                                                 const velmora::types::events::Message& event);

// The LID and phone pairs a history payload carries, first offer winning.
std::vector<velmora::store::LIDMapping> historyMappings(
    const WAWebProtobufsHistorySync::HistorySync& payload);
// The name of a history sync type, or its number.
std::string syncTypeName(int value);

hublet::JSONObject chatInfo(const std::string& jid, const std::string& name, bool isGroup,
                            std::uint32_t unreadCount = 0, bool archived = false);

hublet::JSONObject describeGroup(const velmora::types::GroupInfo& group, bool participants);

}  // namespace vozudede
