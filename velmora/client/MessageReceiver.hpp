// The client's receive-and-decrypt pipeline: message nodes read into their
// info, decrypted (Signal sessions and sender keys, the decrypted-event
// buffer, bursts of waiting nodes in one unit of work), handed over as
// events with their secrets and keys stored, protocol messages acted on,
// history-sync notices downloaded and stored, and the retry receipts and
// phone requests for what did not decrypt.
//
// Threading: the client's strand, like the Client that owns it. The history
// loop is a task of its own on the strand, one at a time; so is the
// finishing of the bursts whose log is being synced on the store's thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/HistoryNotices.hpp"
#include "velmora/client/PlaintextClears.hpp"
#include "velmora/client/RetryReceiptState.hpp"
#include "velmora/client/UnsyncedBursts.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/util/Context.hpp"

namespace WAWebProtobufsE2E {
class Message;
class HistorySyncNotification;
class AppStateSyncKeyShare;
class PeerDataOperationRequestResponseMessage;
}  // namespace WAWebProtobufsE2E
namespace WAWebProtobufsHistorySync {
class HistorySync;
class Conversation;
class GlobalSettings;
class PhoneNumberToLIDMapping;
}  // namespace WAWebProtobufsHistorySync

namespace velmora {

class Client;
using binary::Node;
using types::JID;

class MessageReceiver {
 public:
  // Made once the client's executor, store and log are set.
  explicit MessageReceiver(Client& client);

  // The "message" and "appdata" nodes, and the "status" ones that come
  // unencrypted.
  boost::asio::awaitable<void> handleEncryptedMessage(Context ctx, Node node);
  boost::asio::awaitable<void> handleUnencryptedMessage(Context ctx, Node node);
  // Whether waiting message nodes are handled in bursts: only where a
  // receipt waits for what its handlers keep.
  bool handlesBursts() const;
  // Message nodes that waited in the queue together, from the first on:
  // the longest run from one source is decrypted and handed over in one
  // unit of work, each node a step of it, and receipted once its commit is
  // synced (a task of unsyncedBursts(), which may still wait when this
  // returns); a node that needs more than that, and the nodes after it,
  // are handled one by one as usual, after the bursts before them.
  boost::asio::awaitable<void> handleMessageBurst(Context ctx, std::vector<Node> nodes);
  // At most this many waiting nodes are handled as one burst.
  static constexpr std::size_t MaxBurst = 128;
  // The bursts committed whose receipts wait for their sync; what is
  // handled after them waits for them first.
  UnsyncedBursts& unsyncedBursts() { return unsyncedBursts_; }

  // The source as far as it was read, and the attribute errors (null when
  // none).
  std::pair<types::MessageSource, std::exception_ptr> parseMessageSource(
      const Node& node, bool requireParticipant) const;
  // Throws when the source or the node's own attributes are malformed.
  types::MessageInfo parseMessageInfo(const Node& node) const;
  // The receipt and, for a grouped receipt, its "participants" children.
  std::pair<types::events::Receipt, std::vector<Node>> parseReceipt(const Node& node) const;

  // False when the message event must not be dispatched.
  boost::asio::awaitable<bool> handleProtocolMessage(
      Context ctx, types::MessageInfo info, std::shared_ptr<const WAWebProtobufsE2E::Message> msg);
  boost::asio::awaitable<void> handleAppStateSyncKeyShare(
      Context ctx, std::shared_ptr<const WAWebProtobufsE2E::AppStateSyncKeyShare> keys);
  void storeHistoricalMessageSecrets(
      const Context& ctx,
      const std::vector<WAWebProtobufsHistorySync::Conversation>& conversations);

  // History sync: the notices waiting for the loop, and the download of one.
  std::shared_ptr<HistoryNotices::Queue> historyQueue();
  // Starts the loop unless it runs.
  void startHistorySyncLoop();
  boost::asio::awaitable<std::shared_ptr<WAWebProtobufsHistorySync::HistorySync>>
  downloadHistorySync(Context ctx,
                      std::shared_ptr<const WAWebProtobufsE2E::HistorySyncNotification> notif,
                      bool synchronousStorage);
  void storeGlobalSettings(const Context& ctx,
                           const WAWebProtobufsHistorySync::GlobalSettings& settings);

  // Sessions kept under a phone number move to the LID; a changed identity
  // is forgotten. The send pipeline needs both too.
  void migrateSessionStore(const Context& ctx, const JID& pn, const JID& lid);
  void clearUntrustedIdentity(const Context& ctx, const JID& target);
  // Writes the waiting clears of buffered plaintexts in one unit of work of
  // their own (the node queue ran empty, or the loop ends).
  void writePlaintextClears(const Context& ctx);
  // Forgets the delayed requests to the own phone (the socket went away).
  void clearDelayedMessageRequests();

 private:
  struct Decrypted {
    binary::Bytes plaintext;
    std::optional<store::Hash32> hash;
    // The hand-over ran inside the decryption's unit of work...
    bool handedOver = false;
    // ...and an event handler failed: the node is left unanswered.
    bool handlerFailed = false;
    // The buffer's row holds the plaintext, to be cleared once handled. A
    // message its handlers took inside the unit is buffered without it.
    bool plaintextBuffered = false;
    // What unpadding took off (as many bytes, each the count), so that a
    // plaintext buffered without it can be written back as it came.
    std::uint8_t padding = 0;
  };
  // One node of a burst, from its info to what its handlers said.
  struct BurstEntry {
    Node node;
    types::MessageInfo info;
    const Node* child = nullptr;
    JID decryptAs;
    Decrypted result;
  };
  // What a hand-over did with the plaintext.
  enum class HandOverOutcome {
    Left,           // to the handling after the commit
    Taken,          // the event handlers have it
    HandlerFailed,  // an event handler failed; the node stays unanswered
  };
  // Handles a freshly decrypted (unpadded) plaintext inside the unit of work
  // that decrypted and buffered it, so that what the event handlers store
  // commits with the session step.
  using HandOver = std::function<HandOverOutcome(const Context&, const binary::Bytes&)>;

  static std::pair<types::MsgBotInfo, std::exception_ptr> parseMsgBotInfo(const Node& node);
  static std::pair<types::MsgMetaInfo, std::exception_ptr> parseMsgMetaInfo(const Node& node);
  // True when an event handler failed.
  bool handlePlaintextMessage(const Context& ctx, const types::MessageInfo& info, const Node& node);
  // The sender's LID pair and names, noted before a message is decrypted.
  void noteSender(const Context& ctx, const types::MessageInfo& info);
  // The address whose session decrypts the message (its LID once known,
  // set in info as the alternative), its old sessions moved there first.
  JID decryptionAddress(const Context& ctx, types::MessageInfo& info);
  // Notes that a handled event's buffered plaintext, if its row holds it,
  // may be cleared.
  void noteHandled(const Context& ctx, const Decrypted& result, bool writeWhenFull);
  // The hand-over of a message without a protocol part: its secret and
  // keys stored, its event dispatched. Holds info by reference.
  HandOver messageHandOver(const types::MessageInfo& info, std::int64_t retryCount);
  boost::asio::awaitable<void> decryptMessages(Context ctx, types::MessageInfo info, Node node);
  // The usual handling of one node of a burst (from its decryption on when
  // its info was already read and its sender noted).
  boost::asio::awaitable<void> handleAlone(Context ctx, Node node,
                                           std::optional<types::MessageInfo> info);
  // The nodes a burst's unit handed over, once its commit is on the disk:
  // receipted; or, when the sync failed, their plaintexts written back and
  // each handled again alone.
  boost::asio::awaitable<void> finishBurst(Context ctx,
                                           std::shared_ptr<std::vector<BurstEntry>> run,
                                           bool synced);
  // Writes the plaintexts the burst's handlers took back into their rows,
  // in one unit of work; false when that failed.
  bool restorePlaintexts(const Context& ctx, const std::vector<BurstEntry>& run);
  // Without retryUntrusted, a changed identity fails the decryption instead
  // of being accepted and retried.
  Decrypted decryptDM(const Context& ctx, const Node& child, const JID& from, bool isPreKey,
                      Time serverTS, const HandOver& handOver = {}, bool retryUntrusted = true);
  Decrypted decryptGroupMsg(const Context& ctx, const Node& child, const JID& from, const JID& chat,
                            Time serverTS, const HandOver& handOver = {});
  // Clears the buffered plaintexts of handled events, in ctx's unit of work.
  void clearPlaintexts(const Context& ctx, const std::vector<store::Hash32>& hashes);
  Decrypted bufferedDecrypt(const Context& ctx, const binary::Bytes& ciphertext, Time serverTS,
                            const std::function<binary::Bytes(const Context&)>& decrypt,
                            const std::vector<std::string>& extra, std::int64_t version,
                            const HandOver& handOver);
  void handleSenderKeyDistributionMessage(const Context& ctx, const JID& chat, const JID& from,
                                          const binary::Bytes& axolotlSKDM);
  // True when an event handler failed.
  boost::asio::awaitable<bool> handleDecryptedMessage(
      Context ctx, types::MessageInfo info, std::shared_ptr<WAWebProtobufsE2E::Message> msg,
      std::int64_t retryCount);
  // The message's secret and sender key, which need no waiting.
  void processSecretAndKeys(const Context& ctx, const types::MessageInfo& info,
                            const WAWebProtobufsE2E::Message& msg);
  // True when an event handler failed.
  bool dispatchMessage(const types::MessageInfo& info,
                       std::shared_ptr<WAWebProtobufsE2E::Message> msg, std::int64_t retryCount);
  // False when the message event must not be dispatched.
  boost::asio::awaitable<bool> processProtocolParts(
      Context ctx, types::MessageInfo info, std::shared_ptr<const WAWebProtobufsE2E::Message> msg);
  // (an event handler failed, the payload did not decode)
  boost::asio::awaitable<std::pair<bool, bool>> handleDecryptedArmadillo(Context ctx,
                                                                         types::MessageInfo info,
                                                                         binary::Bytes plaintext,
                                                                         std::int64_t retryCount);
  void storeMessageSecret(const Context& ctx, const types::MessageInfo& info,
                          const WAWebProtobufsE2E::Message& msg);

  // Protocol messages and history sync.
  bool handlePlaceholderResendResponse(
      const WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage& msg);
  void storeLIDSyncMessage(const Context& ctx, const std::string& payload);
  void storeCompanionMetaNonce(const Context& ctx, const std::string& nonce);
  void saveLIDMigrationTimestamp(const Context& ctx, std::int64_t timestamp);
  boost::asio::awaitable<void> handleHistorySyncNotificationLoop();
  void storeHistoricalPNLIDMappings(
      const Context& ctx,
      const std::vector<WAWebProtobufsHistorySync::PhoneNumberToLIDMapping>& mappings);
  void storeHistorySideData(const Context& ctx,
                            const std::shared_ptr<WAWebProtobufsHistorySync::HistorySync>& data);

  // What did not decrypt: retry receipts, and the own phone asked.
  boost::asio::awaitable<void> sendRetryReceipt(Context ctx, Node node, types::MessageInfo info,
                                                bool forceIncludeIdentity);
  boost::asio::awaitable<void> delayedRequestMessageFromPhone(types::MessageInfo info);
  boost::asio::awaitable<void> immediateRequestMessageFromPhone(Context ctx,
                                                                types::MessageInfo info);
  void cancelDelayedRequestFromPhone(const std::string& id);

  Client& client_;
  PlaintextClears plaintextClears_;
  UnsyncedBursts unsyncedBursts_;
  Time lastDecryptedBufferClear_;
  HistoryNotices historyNotices_;
  RetryReceiptCounts messageRetries_;
  PhoneRerequests pendingPhoneRerequests_;
};

}  // namespace velmora
