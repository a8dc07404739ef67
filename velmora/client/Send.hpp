// Sending: the options and outcome of one send, and the plain functions that read a message to
// lay out its node (type, media type, edit and button attributes) and to
// compute the tokens that travel with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/RecentMessages.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/util/Time.hpp"

namespace google::protobuf {
class Message;
class MessageLite;
}  // namespace google::protobuf
namespace WAWebProtobufsE2E {
class Message;
}
namespace WAMsgApplication {
class MessageApplication;
}
namespace WAConsumerApplication {
class ConsumerApplication;
}

namespace velmora {

// The extras of one send. A zero Timeout waits 75 seconds for the server's
// acknowledgement, a negative one without limit. Not an aggregate: GCC 12
// destroys an aggregate temporary twice in a statement that awaits, and
// callers pass the default argument in exactly such a statement.
struct SendOptions {
  SendOptions() {}
  std::string MessageID;
  types::JID InlineBot;
  bool PeerMessage = false;
  Duration Timeout{0};
  std::string NewsletterMediaHandle;
  std::optional<types::MsgMetaInfo> Meta;
  std::optional<std::vector<binary::Node>> ExtraNodes;
  bool CheckGroupPermission = false;
};

struct SendTimings {
  Duration LIDLookup{0};
  Duration LockWait{0};
  Duration Marshal{0};
  Duration ParticipantList{0};
  Duration DeviceList{0};
  Duration GroupEncrypt{0};
  Duration DeviceEncrypt{0};
  Duration NodeSend{0};
  Duration ResponseWait{0};
  Duration Retry{0};
};

struct SendOutcome {
  Time Timestamp;
  std::string MessageID;
  std::int64_t ServerID = 0;
  SendTimings Timings;
  types::JID SenderJID;
  types::JID RecipientJID;
};

// A send that failed after part of its outcome was known: the outcome as far
// as it got and the reason.
class SendError : public Error {
 public:
  SendError(SendOutcome outcome, std::exception_ptr cause)
      : Error(errorText(cause), cause), Outcome(std::move(outcome)) {}
  SendOutcome Outcome;
};

// What SendMessage carries on into the node builders.
struct messageNodeExtras {
  std::optional<binary::Node> BotNode;
  std::optional<binary::Node> MetaNode;
  std::optional<std::vector<binary::Node>> ExtraNodes;
  std::string AddressingMode;
  types::JID PeerRecipientPN;
};

// Resends per requesting device and message; later retry receipts are dropped.
inline constexpr int MaxIncomingRetries = 9;

// Node attributes read from a message (wrappers descended into first).
std::string getTypeFromMessage(const WAWebProtobufsE2E::Message& msg);
std::string getMediaTypeFromMessage(const WAWebProtobufsE2E::Message& msg);
std::string getButtonTypeFromMessage(const WAWebProtobufsE2E::Message& msg);
binary::AttrMap getButtonAttributes(const WAWebProtobufsE2E::Message& msg);
std::string getEditAttribute(const WAWebProtobufsE2E::Message& msg);

// The plaintext, and for recipients outside groups and newsletters the copy
// the account's own devices get. A missing newsletter message marshals to
// nothing.
struct MarshalledMessage {
  std::optional<binary::Bytes> plaintext;
  std::optional<binary::Bytes> ownDevice;
};
MarshalledMessage marshalMessage(const types::JID& to, const WAWebProtobufsE2E::Message* msg);

std::int64_t GenerateFacebookMessageID();
// The protobuf encoding; a failure throws "<what>: ...".
binary::Bytes marshalProto(const google::protobuf::MessageLite& msg, std::string_view what);

// Times a stretch of work into one of the send timings.
struct Stopwatch {
  explicit Stopwatch(Duration& into) : into_(into), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() { into_ = std::chrono::steady_clock::now() - start_; }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;
  Duration& into_;
  std::chrono::steady_clock::time_point start_;
};

// Node attributes of a Messenger application message.
struct fbMessageAttributes {
  std::string NodeType;
  std::string NodeMediaType;
  std::string EditCode;
  std::string DecryptFail;
  std::string PollType;
};
fbMessageAttributes getAttrsFromFBConsumerMessage(
    const WAConsumerApplication::ConsumerApplication& msg);
// A consumer application by its content, an Armadillo message as a document,
// anything else (or nothing) as text.
fbMessageAttributes getAttrsFromFBMessage(const google::protobuf::Message* msg);

// Cs tokens go only to people (users and LIDs) other than the service account
// and bots.
bool shouldSendCsToken(const types::JID& jid);

// One entry of the table of message fields a reporting token covers.
struct reportingField {
  int FieldNumber = 0;
  bool IsMessage = false;
  std::vector<reportingField> Subfields;
};
const std::vector<reportingField>& getReportingFields();
// The fields of the encoding the entries select, rebuilt and in ascending
// field order. Stops at a truncated field with what it collected before.
binary::Bytes extractReportingTokenContent(const binary::Bytes& data,
                                           const std::vector<reportingField>& fields);
binary::Bytes getReportingToken(const binary::Bytes& plaintext);

}  // namespace velmora
