// Messages and chats as the WhatsApp service converts them (coding rules in
// VelmoraAccount.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ParlorixCore/RecordCoding.hpp"

namespace parlorix {

struct VelmoraMessage {
  struct Media {
    std::optional<std::string> mimeType = std::nullopt;
    std::optional<std::string> fileName = std::nullopt;
    std::optional<std::int64_t> fileSize = std::nullopt;
    std::optional<std::int64_t> seconds = std::nullopt;
    std::optional<std::int64_t> width = std::nullopt;
    std::optional<std::int64_t> height = std::nullopt;
    // The service's opaque reference, handed back unchanged to download.
    Bytes raw;

    friend bool operator==(const Media&, const Media&) = default;
  };

  std::string id;
  // Normalised to the phone-number form where the service knows it.
  std::string chat;
  std::string sender;
  // The addresses as WhatsApp used them, present only when they differ.
  std::optional<std::string> rawChat = std::nullopt;
  std::optional<std::string> rawSender = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  bool fromMe = false;
  bool isGroup = false;
  // Unix seconds.
  std::int64_t timestamp = 0;
  std::string kind;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> quotedId = std::nullopt;
  std::optional<std::string> targetId = std::nullopt;
  std::optional<Media> media = std::nullopt;

  // The addresses WhatsApp itself knows the chat and sender by, which is what
  // replies and receipts must name. A present but empty raw address wins.
  const std::string& wireChat() const { return rawChat ? *rawChat : chat; }
  const std::string& wireSender() const { return rawSender ? *rawSender : sender; }

  friend bool operator==(const VelmoraMessage&, const VelmoraMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraMessage::Media, (),
                      (mimeType, fileName, fileSize, seconds, width, height, raw))
BOOST_DESCRIBE_STRUCT(VelmoraMessage, (),
                      (id, chat, sender, rawChat, rawSender, pushName, fromMe, isGroup, timestamp,
                       kind, text, quotedId, targetId, media))

struct VelmoraChat {
  std::string jid;
  std::optional<std::string> name = std::nullopt;
  bool isGroup = false;
  // None means nothing was reported, not zero or false.
  std::optional<std::int64_t> unreadCount = std::nullopt;
  std::optional<bool> archived = std::nullopt;

  friend bool operator==(const VelmoraChat&, const VelmoraChat&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraChat, (), (jid, name, isGroup, unreadCount, archived))

}  // namespace parlorix
