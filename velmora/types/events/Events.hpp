/*
 * Declares plain data records, with behaviour limited to UnwrapRaw() and the UnmarshalJSON()
 * readers. std::any gives a value back only under its exact type, so a Receipt cannot be taken out
 * as the MessageSource it derives from. It also requires copyable contents, which the shared_ptr
 * members satisfy: copying an event shares its protobuf messages. Optional members mark parts that
 * may be absent. Several records have the same names as types in the enclosing namespace, so the
 * types:: and events:: prefixes decide which one is meant.
 */
#pragma once

// The records the WhatsApp client hands to its event handlers. Each record is
// made by the emitter for one dispatch and only read by handlers; an event
// travels as an Event (std::any) and handlers tell events apart by type.

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/types/Group.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/types/Newsletter.hpp"
#include "velmora/types/User.hpp"
#include "velmora/types/events/Reasons.hpp"
#include "velmora/util/Time.hpp"

namespace WAWebProtobufsE2E {
// Declaring the protobuf classes is enough for shared_ptr members. binary::Node is held in
// std::optional, which needs the complete type, so its header is included instead.
class Message;
class HistorySyncNotification;
}  // namespace WAWebProtobufsE2E
namespace WAWebProtobufsWeb {
class WebMessageInfo;
}
namespace WAWebProtobufsHistorySync {
class HistorySync;
}
namespace WACompanionReg {
class ClientPairingProps;
}
namespace WAMsgTransport {
class MessageTransport;
}
namespace WAMsgApplication {
class MessageApplication;
}
namespace InstamadilloTransportPayload {
class TransportPayload;
}
namespace google::protobuf {
class Message;
}

namespace velmora::types::events {

using Event = std::any;

// Connection.
struct Connected {};
struct Disconnected {};
// Has the failure count and the time of the last success, so a handler can judge how long the
// connection has been silent.
struct KeepAliveTimeout {
  std::int64_t ErrorCount = 0;
  Time LastSuccess;
};
struct KeepAliveRestored {};
struct LoggedOut {
  bool OnConnect = false;
  ConnectFailureReason Reason;
};
struct ClientOutdated {};
struct CATRefreshError {
  // Handlers get the failure as an exception_ptr and must rethrow it to learn its type; a
  // default-made record holds null.
  std::exception_ptr Error;
};
struct ConnectFailure {
  ConnectFailureReason Reason;
  std::string Message;
  // Unset when there is no node to show, so check it before use; the same goes for the other
  // optional nodes below.
  std::optional<binary::Node> Raw;
};
struct ManualLoginReconnect {};
struct StreamReplaced {};
struct StreamError {
  std::string Code;
  std::optional<binary::Node> Raw;
};
// The counts are separate members, and nothing here makes Total the sum of the others.
struct OfflineSyncPreview {
  std::int64_t Total = 0;
  std::int64_t AppDataChanges = 0;
  std::int64_t Messages = 0;
  std::int64_t Notifications = 0;
  std::int64_t Receipts = 0;
};
struct OfflineSyncCompleted {
  std::int64_t Count = 0;
};

// Pairing.
struct QRScannedWithoutMultidevice {};
struct QR {
  std::vector<std::string> Codes;
};
struct PairSuccess {
  JID ID;
  JID LID;
  std::string BusinessName;
  std::string Platform;
  std::shared_ptr<WACompanionReg::ClientPairingProps> Props;
};
// Repeats the members of PairSuccess and adds the error, yet the two are unrelated types, so a
// handler for one does not receive the other.
struct PairError {
  JID ID;
  JID LID;
  std::string BusinessName;
  std::string Platform;
  std::shared_ptr<WACompanionReg::ClientPairingProps> Props;
  std::exception_ptr Error;
};
struct RotateADVSecret {
  std::string OldSecret;
  std::string NewSecret;
};
struct PairPasskeyRequest {
  // WebAuthnPublicKey::UnmarshalJSON() produces this value; while the optional is unset there is
  // no challenge to answer.
  std::optional<WebAuthnPublicKey> PublicKey;
};
struct PairPasskeyConfirmation {
  std::string Code;
  bool SkipHandoffUX = false;
};
struct PairPasskeyError {
  std::exception_ptr Error;
  bool Continuation = false;
};

// Messages.
struct NewsletterMessageMeta {
  Time EditTS;
  Time OriginalTS;
};

// This struct has a member with its own name, which C++ allows only while the struct declares no
// constructor. Adding one would stop it compiling.
struct Message {
  MessageInfo Info;
  // The content after unwrapping; it may point into RawMessage.
  std::shared_ptr<WAWebProtobufsE2E::Message> Message;
  // The flags default to false and describe wrappers and kinds of the content, so more than one
  // may be set for a message.
  bool IsEphemeral = false;
  bool IsViewOnce = false;
  bool IsViewOnceV2 = false;
  bool IsViewOnceV2Extension = false;
  bool IsDocumentWithCaption = false;
  bool IsLottieSticker = false;
  bool IsBotInvoke = false;
  bool IsEdit = false;
  std::shared_ptr<WAWebProtobufsWeb::WebMessageInfo> SourceWebMsg;
  std::string UnavailableRequestID;
  std::int64_t RetryCount = 0;
  // Unset unless there are newsletter times to report, so its presence has to be tested before
  // EditTS or OriginalTS is read.
  std::optional<events::NewsletterMessageMeta> NewsletterMeta;
  // The input of UnwrapRaw(), so it has to be filled before that call.
  std::shared_ptr<WAWebProtobufsE2E::Message> RawMessage;

  // Sets Message from RawMessage with its wrappers taken off, records which
  // wrappers there were, and returns this event.
  events::Message& UnwrapRaw();
};

struct FBMessage {
  MessageInfo Info;
  // The decoded sub-protocol message.
  std::shared_ptr<google::protobuf::Message> Message;
  std::int64_t RetryCount = 0;
  std::shared_ptr<WAMsgTransport::MessageTransport> Transport;
  std::shared_ptr<WAMsgApplication::MessageApplication> FBApplication;
  std::shared_ptr<InstamadilloTransportPayload::TransportPayload> IGTransport;
};

using UnavailableType = std::string;
using DecryptFailMode = std::string;

struct UndecryptableMessage {
  MessageInfo Info;
  bool IsUnavailable = false;
  // Both text kinds are written with events:: because the members reuse the names of their types.
  events::UnavailableType UnavailableType;
  events::DecryptFailMode DecryptFailMode;
};

struct HistorySync {
  std::shared_ptr<WAWebProtobufsHistorySync::HistorySync> Data;
  // The notification is held beside the data, not inside it; either pointer is null until it is
  // set, so check the one you read.
  std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> Notification;
};

// Chat, Sender and the group flags come from MessageSource. The inherited == compares that part
// alone, not the IDs, time or type.
struct Receipt : MessageSource {
  // One receipt can cover several messages, so handlers should loop over the list.
  std::vector<std::string> MessageIDs;
  Time Timestamp;
  // The delivered type is the empty text, so a receipt whose Type was never set reads as
  // delivered.
  ReceiptType Type;
  JID MessageSender;
};

// Inside this namespace ChatPresence means this struct, so the text kind of the same name needs
// its types:: prefix.
struct ChatPresence : MessageSource {
  types::ChatPresence State;
  types::ChatPresenceMedia Media;
};

struct Presence {
  JID From;
  bool Unavailable = false;
  // Unavailable and LastSeen are independent members, so a user can be reported as away without a
  // useful last-seen time.
  Time LastSeen;
};

struct IdentityChange {
  types::JID JID;
  Time Timestamp;
  bool Implicit = false;
};

struct MediaRetryError {
  std::int64_t Code = 0;
};

struct MediaRetry {
  std::vector<std::uint8_t> Ciphertext;
  std::vector<std::uint8_t> IV;
  // When set, it gives an error code in place of a usable result; check it before using Ciphertext
  // and IV.
  std::optional<MediaRetryError> Error;
  Time Timestamp;
  std::string MessageID;
  types::JID ChatID;
  types::JID SenderID;
  bool FromMe = false;
};

// Calls.
struct CallOffer : BasicCallMeta, CallRemoteMeta {
  std::optional<binary::Node> Data;
};
struct CallAccept : BasicCallMeta, CallRemoteMeta {
  std::optional<binary::Node> Data;
};
struct CallPreAccept : BasicCallMeta, CallRemoteMeta {
  std::optional<binary::Node> Data;
};
struct CallTransport : BasicCallMeta, CallRemoteMeta {
  std::optional<binary::Node> Data;
};
struct CallOfferNotice : BasicCallMeta {
  std::string Media;
  std::string Type;
  std::optional<binary::Node> Data;
};
struct CallRelayLatency : BasicCallMeta {
  std::optional<binary::Node> Data;
};
struct CallReject : BasicCallMeta {
  std::optional<binary::Node> Data;
};
struct CallTerminate : BasicCallMeta {
  std::string Reason;
  std::optional<binary::Node> Data;
};
// Has no call metadata of its own, so whatever a handler wants to know must be read from the node.
struct UnknownCallEvent {
  std::optional<binary::Node> Node;
};

// Contacts, groups and settings.
struct PushName {
  types::JID JID;
  types::JID JIDAlt;
  // Unset when no message came with the change; the old and new names stand on their own without
  // it.
  std::optional<MessageInfo> Message;
  std::string OldPushName;
  std::string NewPushName;
};

struct BusinessName {
  types::JID JID;
  std::optional<MessageInfo> Message;
  std::string OldBusinessName;
  std::string NewBusinessName;
};

// Describes a change to a group, whereas types::GroupInfo describes the group. Each optional that
// is set is one thing that changed, and one event can hold several, so handlers should test them
// all and not stop at the first.
struct GroupInfo {
  types::JID JID;
  std::string Notify;
  std::optional<types::JID> Sender;
  std::optional<types::JID> SenderPN;
  Time Timestamp;
  std::optional<GroupName> Name;
  std::optional<GroupTopic> Topic;
  std::optional<GroupLocked> Locked;
  std::optional<GroupAnnounce> Announce;
  std::optional<GroupEphemeral> Ephemeral;
  std::optional<GroupMembershipApprovalMode> MembershipApprovalMode;
  std::optional<GroupDelete> Delete;
  // Link and Unlink have the same type, so the member that is set tells the direction.
  std::optional<GroupLinkChange> Link;
  std::optional<GroupLinkChange> Unlink;
  std::optional<std::string> NewInviteLink;
  std::string PrevParticipantVersionID;
  std::string ParticipantVersionID;
  std::string JoinReason;
  std::vector<types::JID> Join;
  std::vector<types::JID> Leave;
  std::vector<types::JID> Promote;
  std::vector<types::JID> Demote;
  // Two flags give three states: suspended, unsuspended, or, with both false, no change.
  bool Suspended = false;
  bool Unsuspended = false;
  // Collects nodes that have no member of their own here, so a change can reach handlers without
  // being understood.
  std::vector<binary::Node> UnknownChanges;
};

// Derives from the full group description in types, not from the change event above. The prefix
// matters, since plain GroupInfo would name that event here.
struct JoinedGroup : types::GroupInfo {
  std::string Reason;
  std::string Type;
  std::string CreateKey;
  std::optional<types::JID> Sender;
  std::optional<types::JID> SenderPN;
  std::string Notify;
};

struct Picture {
  types::JID JID;
  types::JID Author;
  Time Timestamp;
  // When this is true the picture was taken away, so PictureID should not be relied on.
  bool Remove = false;
  std::string PictureID;
};

using BlocklistAction = std::string;
using BlocklistChangeAction = std::string;

struct BlocklistChange {
  types::JID JID;
  BlocklistChangeAction Action;
};

// Changes lists individual entries, while the two hashes identify the list's state after and
// before them.
struct Blocklist {
  BlocklistAction Action;
  std::string DHash;
  std::string PrevDHash;
  std::vector<BlocklistChange> Changes;
};

struct UserAbout {
  types::JID JID;
  std::string Status;
  Time Timestamp;
};

// NewSettings holds all the settings and the flags tell which ones differ. Match them by name:
// OnlineChanged and CallAddChanged stand in the opposite order to the settings they describe.
struct PrivacySettings {
  types::PrivacySettings NewSettings;
  bool GroupAddChanged = false;
  bool LastSeenChanged = false;
  bool StatusChanged = false;
  bool ProfileChanged = false;
  bool ReadReceiptsChanged = false;
  bool OnlineChanged = false;
  bool CallAddChanged = false;
  bool MessagesChanged = false;
  bool DefenseChanged = false;
  bool StickersChanged = false;
};

// Newsletters and other notifications that carry JSON.
struct NewsletterLiveUpdate {
  types::JID JID;
  // The type is qualified because the member is itself named Time.
  velmora::Time Time;
  std::vector<NewsletterMessage> Messages;
};

// Time and operation of a notification that carries JSON; never read from it.
struct MexNotificationData {
  velmora::Time Timestamp;
  std::string OpName;
};

// This UnmarshalJSON() hides the inherited one. The inherited version assigns only the
// NewsletterMetadata part, so Mex is outside its reach.
struct NewsletterJoin : NewsletterMetadata {
  MexNotificationData Mex;
  void UnmarshalJSON(std::string_view json);
};

// Has just the ID and role, not the metadata that a join event has.
struct NewsletterLeave {
  MexNotificationData Mex;
  types::JID ID;
  NewsletterRole Role;
  void UnmarshalJSON(std::string_view json);
};

struct NewsletterMuteChange {
  MexNotificationData Mex;
  types::JID ID;
  NewsletterMuteState Mute;
  void UnmarshalJSON(std::string_view json);
};

struct NewsletterMilestone {
  MexNotificationData Mex;
  types::JID ID;
  // The ID is the server's number for the message, the same kind that NewsletterMessage has in its
  // member of this name.
  std::int64_t MessageServerID = 0;
  std::string Type;
  std::int64_t Value = 0;
  std::string ReactionCode;
  void UnmarshalJSON(std::string_view json);
};

struct NotifyAccountReachoutTimelock {
  MexNotificationData Mex;
  std::string EnforcementType;
  bool IsActive = false;
  // Has meaning together with IsActive, which is false by default.
  Time TimeEnforcementEnds;
  void UnmarshalJSON(std::string_view json);
};

}  // namespace velmora::types::events
