#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace WAWebProtobufsVnameCert {
class VerifiedNameCertificate;
class VerifiedNameCertificate_Details;
}  // namespace WAWebProtobufsVnameCert

namespace velmora::types {

// Text kinds of message metadata.
using AddressingMode = std::string;
using EditAttribute = std::string;
using BotEditType = std::string;

inline const AddressingMode AddressingModePN = "pn";
inline const AddressingMode AddressingModeLID = "lid";

struct BroadcastRecipient {
  JID LID;
  JID PN;
  bool operator==(const BroadcastRecipient&) const = default;
};

// Who sent a message where.
struct MessageSource {
  JID Chat;
  JID Sender;
  bool IsFromMe = false;
  bool IsGroup = false;
  types::AddressingMode AddressingMode;
  JID SenderAlt;
  JID RecipientAlt;
  JID BroadcastListOwner;
  std::vector<BroadcastRecipient> BroadcastRecipients;

  // "<sender> in <chat>", or the chat alone when it is the sender.
  std::string SourceString() const;
  bool operator==(const MessageSource&) const = default;
};

struct DeviceSentMeta {
  std::string DestinationJID;
  std::string Phash;
  bool operator==(const DeviceSentMeta&) const = default;
};

struct MsgBotInfo {
  types::BotEditType EditType;
  std::string EditTargetID;
  Time EditSenderTimestampMS;
  std::string ClientThreadID;
  bool operator==(const MsgBotInfo&) const = default;
};

struct MsgMetaInfo {
  std::string TargetID;
  JID TargetSender;
  JID TargetChat;
  std::optional<bool> DeprecatedLIDSession;
  std::string ThreadMessageID;
  JID ThreadMessageSenderJID;
  bool operator==(const MsgMetaInfo&) const = default;
};

// A verified business name: the certificate and its decoded details.
struct VerifiedName {
  std::shared_ptr<WAWebProtobufsVnameCert::VerifiedNameCertificate> Certificate;
  std::shared_ptr<WAWebProtobufsVnameCert::VerifiedNameCertificate_Details> Details;
  std::string VerifiedLevel;
  std::int64_t Version = 0;
  std::int64_t HostStorage = 0;
  std::int64_t ActualActors = 0;
  Time PrivacyModeTS;
};

// The metadata of one message; the source's fields are its own.
struct MessageInfo : MessageSource {
  std::string ID;
  std::int64_t ServerID = 0;
  std::string Type;
  std::string PushName;
  Time Timestamp;
  std::string Category;
  bool Multicast = false;
  std::string MediaType;
  EditAttribute Edit;
  types::MsgBotInfo MsgBotInfo;
  types::MsgMetaInfo MsgMetaInfo;
  bool IsNewsletterStatus = false;
  std::optional<types::VerifiedName> VerifiedName;
  std::optional<types::DeviceSentMeta> DeviceSentMeta;
};

// The kind of a receipt; delivered receipts have the empty text.
using ReceiptType = std::string;
inline const ReceiptType ReceiptTypeDelivered = "";
inline const ReceiptType ReceiptTypeRead = "read";
inline const ReceiptType ReceiptTypeReadSelf = "read-self";
inline const ReceiptType ReceiptTypePlayed = "played";

// The source-like text of a receipt type for logs ("types.ReceiptTypeRead").
std::string ReceiptTypeGoString(const ReceiptType& type);

}  // namespace velmora::types
