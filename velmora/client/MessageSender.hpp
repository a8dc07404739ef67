// The client's send pipeline: a chat message from its options to the
// server's acknowledgement (recipients, secret and bot parts, the Signal and
// Messenger encryptions per device, the paths for people, groups,
// newsletters and the own devices), the ring of recently sent messages, the
// answer to a retry receipt (the message encrypted afresh for the one device
// that asked), and the tokens that travel with a message.
//
// Threading: the client's strand, like the Client that owns it. A send holds
// the send lock from remembering the message to its acknowledgement; every
// Signal session step holds the encryption lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/PreKeys.hpp"
#include "velmora/client/RecentMessages.hpp"
#include "velmora/client/ResponseWaiters.hpp"
#include "velmora/client/RetryRequestState.hpp"
#include "velmora/client/Send.hpp"
#include "velmora/socket/AsyncLock.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Context.hpp"

namespace WAMsgTransport {
class MessageTransport_Payload;
class MessageTransport_Protocol_Ancillary_SenderKeyDistributionMessage;
class MessageTransport_Protocol_Integral_DeviceSentMessage;
}  // namespace WAMsgTransport

namespace velmora {

class Client;
using binary::Node;
using types::JID;

class MessageSender {
 public:
  // Made once the client's executor, store and log are set.
  explicit MessageSender(Client& client);

  // The caller's message is changed in place (context info, secret, bot
  // metadata). Failures throw SendError, which carries the outcome so far.
  boost::asio::awaitable<SendOutcome> send(Context ctx, JID to,
                                           std::shared_ptr<WAWebProtobufsE2E::Message> message,
                                           SendOptions options = {});
  // To the account's own phone-number JID, as a peer message.
  boost::asio::awaitable<SendOutcome> sendPeer(Context ctx, WAWebProtobufsE2E::Message message);

  // Answers a retry receipt by resending the message it names; failures are
  // only logged.
  boost::asio::awaitable<void> tryHandleRetryReceipt(Context ctx, types::events::Receipt receipt,
                                                     Node node);
  // Retries: the ring of recently sent messages and the resend of one.
  void addRecentMessage(const Context& ctx, JID to, std::string id,
                        std::shared_ptr<const WAWebProtobufsE2E::Message> wa,
                        std::shared_ptr<const WAMsgApplication::MessageApplication> fb = nullptr);
  const RecentMessages& recentMessages() const { return recentMessages_; }
  RecentMessage getMessageForRetry(const Context& ctx, const types::events::Receipt& receipt,
                                   const std::string& id);
  static RecentMessage parseRecentMessage(const std::string& format, const binary::Bytes& data);

  // The tokens that travel with a message.
  void storeNCTSalt(const Context& ctx, binary::Bytes salt);
  void clearNCTSalt(const Context& ctx);
  binary::Bytes generateCsToken(const Context& ctx, const JID& recipient);
  Node getMessageReportingToken(const binary::Bytes& plaintext,
                                const WAWebProtobufsE2E::Message& msg, const JID& sender,
                                const JID& chat, const std::string& id) const;

  // A Messenger transport for one device: padding inside, enc version 3.
  Node encryptMessageForDeviceV3(
      const Context& ctx, const WAMsgTransport::MessageTransport_Payload& payload,
      const WAMsgTransport::MessageTransport_Protocol_Ancillary_SenderKeyDistributionMessage* skdm,
      const WAMsgTransport::MessageTransport_Protocol_Integral_DeviceSentMessage* dsm,
      const JID& to, const std::optional<PreKeyBundle>& bundle, const binary::AttrMap& encAttrs);
  // The bytes to Signal-encrypt in place of the marshalled message when it
  // goes to the AI bot chat: the message sealed under the chat's root
  // secret. Throws when the chat has no usable root secret.
  binary::Bytes encryptWASAMessage(const Context& ctx, JID recipient, std::string id,
                                   const WAWebProtobufsE2E::Message& message);

 private:
  struct PreparedNode {
    Node node;
    std::vector<JID> devices;
  };
  struct EncryptedDevices {
    binary::NodeList nodes;
    bool includeIdentity = false;
  };
  struct EncryptedNode {
    Node node;
    bool includeIdentity = false;
  };
  // The steps of handleRetryReceipt, over the one resend they build.
  struct RetryResend;

  boost::asio::awaitable<SendOutcome> sendMessageLocked(
      Context ctx, JID to, std::shared_ptr<WAWebProtobufsE2E::Message> message,
      SendOptions& options, SendOutcome& outcome);
  // The steps of sendMessageLocked. Returns the own JID the send speaks as.
  JID settleSendOptions(const JID& to, const std::shared_ptr<WAWebProtobufsE2E::Message>& message,
                        SendOptions& options, SendOutcome& outcome);
  // May replace the message by its bot wrapper.
  boost::asio::awaitable<void> addSecretAndBotParts(
      Context ctx, const JID& to, std::shared_ptr<WAWebProtobufsE2E::Message>& message,
      const SendOptions& options, const std::string& id, messageNodeExtras& extras);
  // The group's or broadcast list's members; a phone-number recipient is
  // replaced by its LID, and the own JID by the LID where the chat needs it.
  boost::asio::awaitable<std::vector<JID>> resolveSendRecipients(Context ctx, JID& to, JID& ownID,
                                                                 const SendOptions& options,
                                                                 SendOutcome& outcome,
                                                                 messageNodeExtras& extras);
  static void addSendExtraNodes(const SendOptions& options, messageNodeExtras& extras);
  // Callers hold the send lock.
  boost::asio::awaitable<void> recordOutgoingMessage(
      Context ctx, const JID& to, const JID& ownID, const std::string& id,
      const std::shared_ptr<WAWebProtobufsE2E::Message>& message, const SendOptions& options);
  boost::asio::awaitable<socket::Bytes> sendByRecipientPath(
      Context ctx, const JID& ownID, const JID& to, std::vector<JID> groupParticipants,
      const std::string& id, const std::shared_ptr<WAWebProtobufsE2E::Message>& message,
      const SendOptions& options, SendOutcome& outcome, const messageNodeExtras& extras,
      std::string& phash);
  // Cancels the waiter when the wait fails; resends the frame once after a
  // lost stream.
  boost::asio::awaitable<Node> awaitSendAck(Context ctx, const std::string& id,
                                            std::shared_ptr<ResponseQueue> waiter,
                                            socket::Bytes data, const SendOptions& options,
                                            SendOutcome& outcome);
  // Forgets the recipient's cached group or device list when the server's
  // participant hash differs from the send's.
  boost::asio::awaitable<void> readSendAck(Node ack, const JID& to, const std::string& phash,
                                           SendOutcome& outcome);
  boost::asio::awaitable<socket::Bytes> sendDM(Context ctx, JID ownID, JID to, std::string id,
                                               std::shared_ptr<WAWebProtobufsE2E::Message> msg,
                                               SendTimings& timings,
                                               const messageNodeExtras& extras, std::string& phash);
  boost::asio::awaitable<socket::Bytes> sendGroup(Context ctx, JID ownID, JID to,
                                                  std::vector<JID> participants, std::string id,
                                                  std::shared_ptr<WAWebProtobufsE2E::Message> msg,
                                                  SendTimings& timings,
                                                  const messageNodeExtras& extras,
                                                  std::string& phash);
  boost::asio::awaitable<socket::Bytes> sendNewsletter(
      Context ctx, JID to, std::string id, std::shared_ptr<WAWebProtobufsE2E::Message> msg,
      std::string mediaHandle, SendTimings& timings);
  boost::asio::awaitable<socket::Bytes> sendPeerMessage(
      Context ctx, JID to, std::string id, std::shared_ptr<WAWebProtobufsE2E::Message> msg,
      SendTimings& timings);

  boost::asio::awaitable<PreparedNode> prepareMessageNode(
      Context ctx, JID to, std::string id, std::shared_ptr<const WAWebProtobufsE2E::Message> msg,
      std::vector<JID> participants, binary::Bytes plaintext,
      std::optional<binary::Bytes> ownDevicePlaintext, SendTimings& timings,
      const messageNodeExtras& extras);
  boost::asio::awaitable<Node> preparePeerMessageNode(
      Context ctx, JID to, std::string id, std::shared_ptr<const WAWebProtobufsE2E::Message> msg,
      SendTimings& timings);
  binary::NodeList getMessageContent(Node baseNode, const WAWebProtobufsE2E::Message& msg,
                                     const binary::AttrMap& msgAttrs, bool includeIdentity,
                                     const messageNodeExtras& extras) const;
  Node makeDeviceIdentityNode() const;
  boost::asio::awaitable<EncryptedDevices> encryptMessageForDevices(
      Context ctx, std::vector<JID> devices, std::string id, binary::Bytes plaintext,
      std::optional<binary::Bytes> ownDevicePlaintext, binary::AttrMap encAttrs);
  // Callers hold the encryption lock (encryptLock()).
  EncryptedNode encryptMessageForDevice(const Context& ctx, const binary::Bytes& plaintext,
                                        const JID& to, const std::optional<PreKeyBundle>& bundle,
                                        const binary::AttrMap& encAttrs,
                                        const std::map<std::string, bool>* sessions);
  // A session from a bundle; with AutoTrustIdentity a changed identity is
  // cleared and the bundle tried once more.
  void processBundleTrusting(const Context& ctx, const JID& to, const PreKeyBundle& bundle);
  // Serialises every Signal session step, so that a resend and a send never
  // write back over each other's ratchet state.
  socket::AsyncLock& encryptLock();
  socket::AsyncLock& messageSendLock();

  // (reason, whether to fetch a new bundle)
  std::pair<std::string, bool> shouldRecreateSession(const Context& ctx, int retryCount,
                                                     const JID& jid);
  boost::asio::awaitable<void> handleRetryReceipt(Context ctx, types::events::Receipt receipt,
                                                  Node node);
  // Whether the requesting device is one the chat's messages go to: in a
  // direct chat a device of the other person or of the own account, in a
  // group or broadcast a device of a current member.
  boost::asio::awaitable<bool> isRetryRecipient(Context ctx, JID chat, JID requester);

  Client& client_;
  std::optional<socket::AsyncLock> messageSendLock_;
  std::optional<socket::AsyncLock> encryptLock_;
  RecentMessages recentMessages_;
  Time lastRetryStoreClear_;
  IncomingRetryCounts incomingRetryCounts_;
  SessionRecreations sessionRecreations_;
};

}  // namespace velmora
