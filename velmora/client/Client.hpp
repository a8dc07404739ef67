// The WhatsApp client of one linked (or to-be-linked) companion device: one
// connection at a time to the chat server, the routing of what it receives,
// the info queries it sends and the events it reports. This header is its
// face: the settings and operations its callers use, by topic, then the
// parts it is built from; its own steps are private.
//
// Its behaviour lives in parts, classes of their own that it builds, owns
// and forwards its operations to:
//   MessageSender       the send pipeline, retry resends, message tokens
//   MessageReceiver     message nodes decrypted and handed over, protocol
//                       messages, history sync, retry receipts
//   AppStateSync        app-state collections, their patches and keys
//   Linking             QR, phone-code and passkey linking
//   MediaTransfers      media downloads, uploads and the media connection
//   Notifications       the server's notification nodes
//   GroupDirectory      group queries, the group cache, group nodes
//   UserDirectory       user sync, device lists, names, status recipients
//   PrivacyTokens       the privacy tokens held, sent and issued
//   PreKeyExchange      the own prekeys uploaded, other devices' fetched
//   PrivacyAndPresence  privacy settings and the presence of others
//   InfoQueries         the nodes sent, request ids, the answers awaited
//   IncomingFrames      the frames received, decoded and routed by tag
// The state the client's own steps keep between calls is in state parts
// with headers of their own (DeviceCache, GroupCache, NodeRouter,
// EventHandlers, ResponseWaiters, RecentMessages, RetryReceiptState,
// RetryRequestState, PrivacyTokenTimes, HistoryNotices, PlaintextClears).
// The library's tests reach the parts through the accessors of the same
// names.
//
// Names: the operations and settings the library's callers use keep the
// PascalCase of the protocol's own client (SendMessage, Store); internal
// members, and the few this library adds for its callers (the dialers, the
// history queue), are lowerCamelCase; private data ends in `_`.
//
// Threading: a Client and every part of it belong to one strand (the
// executor given to NewClient). Every member is called on that strand; the
// client's own tasks run there too, so its state needs no locks of its own.
// Its owner may set its settings and first event handlers before posting
// the first task to the strand, which orders them before it. One exception:
// `IsLoggedIn()` may be called from any thread (the service bridge answers
// it from its callers' threads without a hop). It reads the atomic
// `isLoggedIn_` alone, which the strand sets when the server accepts the
// login and clears on the server's stream error, and the answer is a
// snapshot that may be out of date as soon as it is read, as a hop's would
// be by the time it returned. The other atomics (`sendActiveReceipts_`,
// `serverTimeOffset_`, `paired_`, `forceAutoReconnect_`) are
// touched only on the strand; nothing relies on their being atomic. `Store`
// is set once at construction; its device's fields change on the strand
// and are read there, while its SQL stores serve any thread (the bridge
// calls them directly).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/appstate/Hash.hpp"
#include "velmora/binary/AttrUtility.hpp"
#include "velmora/binary/Node.hpp"
#include "velmora/client/Errors.hpp"
#include "velmora/client/EventHandlers.hpp"
#include "velmora/client/Groups.hpp"
#include "velmora/client/HistoryNotices.hpp"
#include "velmora/client/IncomingFrames.hpp"
#include "velmora/client/InfoQueries.hpp"
#include "velmora/client/Media.hpp"
#include "velmora/client/MediaHTTP.hpp"
#include "velmora/client/MediaTypes.hpp"
#include "velmora/client/Names.hpp"
#include "velmora/client/NodeRouter.hpp"
#include "velmora/client/PreKeys.hpp"
#include "velmora/client/ResponseWaiters.hpp"
#include "velmora/client/Send.hpp"
#include "velmora/client/Signal.hpp"
#include "velmora/client/Timing.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/socket/AsyncLock.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/types/User.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace WAWebProtobufsWa6 {
class ClientPayload;
}
// Media, protocol messages and history sync.
namespace WAWebProtobufsE2E {
class Message;
class HistorySyncNotification;
}  // namespace WAWebProtobufsE2E
namespace WAWebProtobufsHistorySync {
class HistorySync;
}
namespace WAWebProtobufsWeb {
class WebMessageInfo;
}
namespace WACommon {
class MessageKey;
}

namespace velmora {

using binary::Node;
using types::JID;

// The pauses of the keepalive loop and its limits.
inline constexpr std::chrono::seconds KeepAliveIntervalMin{20};
inline constexpr std::chrono::seconds KeepAliveIntervalMax{30};
inline constexpr std::chrono::seconds KeepAliveResponseDeadline{10};
inline constexpr std::chrono::minutes KeepAliveMaxFailTime{3};
inline constexpr std::chrono::seconds AutoReconnectStep{2};
inline constexpr std::size_t NodeQueueCapacity = 2048;
// Below this many prekeys on the server or in the store, more are uploaded.
inline constexpr int WantedPreKeyMinimum = 5;
inline constexpr std::uint32_t WantedPreKeyCount = 50;
inline constexpr std::uint32_t WantedPreKeyCountInitial = 812;
inline constexpr std::chrono::minutes PreKeyRaceWindow{10};

bool isRetryableConnectError(const std::exception_ptr& error);
// The id of the unified session reported at the given server time: its
// milliseconds three days on, modulo a week.
std::string unifiedSessionID(Time serverNow);

// Present when the client speaks to Messenger instead of WhatsApp.
struct MessengerConfig {
  std::string UserAgent;
  std::string BaseURL;
  std::string WebsocketURL;
};

// A group answer whose group node lacked required attributes: the group as
// far as it was read, and why.
class GroupInfoError : public Error {
 public:
  GroupInfoError(std::shared_ptr<types::GroupInfo> group, std::exception_ptr cause)
      : Error(errorText(cause), cause), Group(std::move(group)) {}
  std::shared_ptr<types::GroupInfo> Group;
};

// The event a "call" node stands for; nodes of other shapes become
// UnknownCallEvent. The handler that dispatches it also acknowledges it.
types::events::Event parseCallEvent(const Node& node);

inline const types::StatusPrivacy DefaultStatusPrivacy{"contacts", {}, true};

// Whether a chat action towards the JID carries a privacy token: users and
// LIDs, except the service account and bots.
bool shouldSendTCTokenInChatAction(const JID& jid);

class AppStateSync;
class Linking;
class MediaTransfers;
class Notifications;
class MessageSender;
class MessageReceiver;
class PrivacyTokens;
class GroupDirectory;
class UserDirectory;
class PreKeyExchange;
class PrivacyAndPresence;

// How long a failed decryption waits before the own phone is asked for the
// message; a successful decryption meanwhile cancels the request.
inline constexpr std::chrono::seconds RequestFromPhoneDelay{5};
// Retry receipts sent per message: from this count on none is sent.
inline constexpr int MaxRetryReceipts = 5;

class Client : public std::enable_shared_from_this<Client> {
 public:
  using EventHandlerWithSuccessStatus = EventHandlers::Handler;
  using NodeHandler = NodeRouter::Handler;

  static std::shared_ptr<Client> NewClient(boost::asio::any_io_executor executor,
                                           std::shared_ptr<store::Device> device,
                                           util::log::LoggerPtr log = nullptr,
                                           std::shared_ptr<Timing> timing = nullptr);
  ~Client();

  // ---- Settings ----
  std::shared_ptr<store::Device> Store;
  util::log::LoggerPtr Log;
  bool EnableAutoReconnect = true;
  bool InitialAutoReconnect = false;
  bool DisableLoginAutoReconnect = false;
  bool SynchronousAck = false;
  Duration UnifiedSessionInterval{0};
  std::function<bool(const std::exception_ptr&)> AutoReconnectHook;
  std::function<boost::asio::awaitable<void>(Context)> RefreshCAT;
  std::function<std::shared_ptr<WAWebProtobufsWa6::ClientPayload>()> GetClientPayload;
  std::string UserAgent;
  std::optional<velmora::MessengerConfig> MessengerConfig;
  socket::HeaderMap WebSocketHeaders;
  // Where and through what the chat websocket is opened; the dialer used
  // before the device is linked is a separate one.
  std::string URL;
  std::shared_ptr<socket::WebSocketDialer> websocketHTTP;
  std::shared_ptr<socket::WebSocketDialer> preLoginHTTP;
  // The key the server's certificate chain must be rooted in: the build's,
  // unless set otherwise; with none, connecting fails with
  // ErrNoWhatsAppRootKey before anything is dialled.
  std::optional<util::keys::Key32> CertRootKey;
  Context BackgroundEventCtx;

  Time LastSuccessfulConnect;
  int AutoReconnectErrors = 0;
  // Set after every successful prekey upload.
  std::shared_ptr<Signal> PreKeysUploaded;

  // ---- Events ----
  std::uint32_t AddEventHandlerWithSuccessStatus(EventHandlerWithSuccessStatus handler);
  // A handler that cannot fail.
  std::uint32_t AddEventHandler(std::function<void(const types::events::Event&)> handler);
  bool RemoveEventHandler(std::uint32_t id);

  // ---- Connection ----
  boost::asio::awaitable<void> ConnectContext(Context ctx);
  boost::asio::awaitable<void> Disconnect();
  boost::asio::awaitable<void> Logout(Context ctx);
  bool IsConnected() const;
  bool IsLoggedIn() const { return isLoggedIn_.load(); }
  boost::asio::awaitable<bool> WaitForConnection(Duration timeout);

  // ---- Login and account ----
  boost::asio::awaitable<void> SetPassive(Context ctx, bool passive);
  void StoreLIDPNMapping(const Context& ctx, const JID& first, const JID& second);
  // The Message event of a message stored in the web format (history sync);
  // an empty chat is taken from the message key.
  types::events::Message ParseWebMessage(JID chat, const WAWebProtobufsWeb::WebMessageInfo& web);

  // ---- Users and devices ----
  // Throws IsOnWhatsAppError (carrying the whole list) when only storing the
  // learned LID pairs failed.
  boost::asio::awaitable<std::vector<types::IsOnWhatsAppResponse>> IsOnWhatsApp(
      Context ctx, std::vector<std::string> phones);
  boost::asio::awaitable<std::map<JID, types::UserInfo>> GetUserInfo(Context ctx,
                                                                     std::vector<JID> jids);
  // Holds the device-list lock across its queries; served from the cache
  // where it has a non-empty list.
  boost::asio::awaitable<std::vector<JID>> GetUserDevices(Context ctx, std::vector<JID> jids);

  // ---- Groups ----
  boost::asio::awaitable<std::vector<std::shared_ptr<types::GroupInfo>>> GetJoinedGroups(
      Context ctx);
  // 404 and 403 come back as ErrGroupNotFound and ErrNotInGroup, still
  // matching the server's error; a group node with missing attributes as
  // GroupInfoError.
  boost::asio::awaitable<std::shared_ptr<types::GroupInfo>> GetGroupInfo(Context ctx, JID group);

  // ---- Presence and privacy settings ----
  boost::asio::awaitable<types::PrivacySettings> TryFetchPrivacySettings(Context ctx,
                                                                         bool ignoreCache);
  // Empty settings on any failure, and in Messenger mode.
  boost::asio::awaitable<types::PrivacySettings> GetPrivacySettings(Context ctx);

  // ---- Status broadcasts ----
  // The entry in force first; DefaultStatusPrivacy when the server has none.
  boost::asio::awaitable<std::vector<types::StatusPrivacy>> GetStatusPrivacy(Context ctx);

  // ---- Sending messages, tokens and retry resends ----
  bool SendReportingTokens = false;
  bool UseRetryMessageStore = false;
  // Asked for a message to resend that neither cache holds (requester, chat, id).
  std::function<std::shared_ptr<WAWebProtobufsE2E::Message>(const JID&, const JID&,
                                                            const std::string&)>
      GetMessageForRetry;
  // Returning false cancels a resend.
  std::function<bool(const types::events::Receipt&, const std::string&, int,
                     const std::shared_ptr<const WAWebProtobufsE2E::Message>&)>
      PreRetryCallback;
  // The caller's message is changed in place (context info, secret, bot
  // metadata). Failures throw SendError, which carries the outcome so far.
  boost::asio::awaitable<SendOutcome> SendMessage(
      Context ctx, JID to, std::shared_ptr<WAWebProtobufsE2E::Message> message,
      SendOptions options = {});
  // To the account's own phone-number JID, as a peer message.
  boost::asio::awaitable<SendOutcome> SendPeerMessage(Context ctx,
                                                      WAWebProtobufsE2E::Message message);
  std::string GenerateMessageID();
  WACommon::MessageKey BuildMessageKey(JID chat, JID sender, std::string id) const;
  WAWebProtobufsE2E::Message BuildReaction(JID chat, JID sender, std::string id,
                                           std::string reaction) const;
  WAWebProtobufsE2E::Message BuildUnavailableMessageRequest(JID chat, JID sender, std::string id);

  // ---- Linking ----
  // Overrides the client type put into QR codes when not empty.
  std::string QRClientType;
  // Asked with the new JID, platform and business name before a pairing is
  // kept; false rejects it.
  std::function<bool(const JID&, const std::string&, const std::string&)> PrePairCallback;
  // Asks the server for a phone-code linking of the account with that
  // number and returns the code to show ("ABCD-EFGH").
  boost::asio::awaitable<std::string> PairPhone(Context ctx, std::string phone,
                                                bool showPushNotification, std::string clientType,
                                                std::string clientDisplayName);
  // Sends the companion's keys to the phone once the person confirmed the
  // passkey code.
  boost::asio::awaitable<void> SendPasskeyConfirmation(Context ctx);

  // ---- Media transfers ----
  // The HTTPS client of every media request; its trusted certificates are
  // a setting.
  std::shared_ptr<MediaHTTP> mediaHTTP;
  // Throws ErrNothingDownloadableFound when the message (or none of its
  // image, video, audio, document and sticker) is there.
  boost::asio::awaitable<binary::Bytes> DownloadAny(
      Context ctx, std::shared_ptr<const WAWebProtobufsE2E::Message> msg);
  boost::asio::awaitable<binary::Bytes> Download(Context ctx, DownloadableMessage msg);
  // An empty MMS type is the media type's own.
  boost::asio::awaitable<binary::Bytes> DownloadMediaWithPath(
      Context ctx, std::string directPath, binary::Bytes encFileHash, binary::Bytes fileHash,
      binary::Bytes mediaKey, MediaType mediaType, std::string mmsType);
  boost::asio::awaitable<UploadResponse> Upload(Context ctx, binary::Bytes plaintext,
                                                MediaType appInfo);
  boost::asio::awaitable<void> DeleteMedia(Context ctx, MediaType appInfo, std::string directPath,
                                           binary::Bytes encFileHash, std::string encHandle);

  // ---- Protocol messages and history sync ----
  bool ManualHistorySyncDownload = false;
  bool DisableManualHistorySyncReceipt = false;
  boost::asio::awaitable<std::shared_ptr<WAWebProtobufsHistorySync::HistorySync>>
  DownloadHistorySync(Context ctx,
                      std::shared_ptr<const WAWebProtobufsE2E::HistorySyncNotification> notif,
                      bool synchronousStorage);
  boost::asio::awaitable<void> SendProtocolMessageReceipt(Context ctx, std::string id,
                                                          types::ReceiptType msgType);
  // A history blob inflating past this is refused: the phone cuts history
  // into chunks that inflate to tens of MiB, and the service holds a chunk
  // only in its parsed form.
  std::size_t MaxHistorySyncBytes = std::size_t(256) << 20;
  // A history blob whose parsed form would hold more than this is refused
  // before any of it is built. Parsed, a chunk of text messages takes 10 to
  // 20 times its bytes (each message is several objects around a few dozen
  // bytes of text) and one of tiny records up to 70 times, so the size limit
  // alone let a 75 KB blob take gigabytes; this keeps one chunk's peak at
  // about 1 GiB while holding real chunks of tens of MiB.
  std::size_t MaxHistorySyncParsedBytes = std::size_t(1) << 30;
  std::shared_ptr<HistoryNotices::Queue> historyQueue();
  // Starts the loop unless it runs.
  void startHistorySyncLoop();

  // ---- Receiving: message nodes, decryption, receipts and acks ----
  bool EnableDecryptedEventBuffer = false;
  bool AutoTrustIdentity = true;
  bool AutomaticMessageRerequestFromPhone = false;

  boost::asio::awaitable<void> MarkRead(Context ctx, std::vector<std::string> ids, Time timestamp,
                                        JID chat, JID sender,
                                        std::vector<types::ReceiptType> receiptTypes = {});

  // ---- App-state sync ----
  // Also emit events for the mutations of a full sync.
  bool EmitAppStateEventsOnFullSync = false;
  // Each received mutation logged at debug level.
  bool AppStateDebugLogs = false;
  // Fetches the collection and dispatches its events after the lock is let go.
  boost::asio::awaitable<void> FetchAppState(Context ctx, appstate::WAPatchName name, bool fullSync,
                                             bool onlyIfNotSynced);

  // ---- The parts, each with its own face (see the header comment) ----
  MessageSender& sender() { return *sender_; }
  MessageReceiver& receiver() { return *receiver_; }
  PrivacyTokens& privacyTokens() { return *privacyTokens_; }
  GroupDirectory& groups() { return *groups_; }
  UserDirectory& users() { return *users_; }
  PreKeyExchange& preKeys() { return *preKeys_; }
  PrivacyAndPresence& presence() { return *presence_; }
  Linking& linking() { return *linking_; }
  MediaTransfers& mediaTransfers() { return *mediaTransfers_; }
  AppStateSync& appStateSync() { return *appStateSync_; }
  Notifications& notifications() { return *notifications_; }
  InfoQueries& infoQueries() { return *infoQueries_; }
  IncomingFrames& frames() { return *frames_; }
  // The strand everything runs on, and the clock protocol times come from.
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<Timing>& timing() const { return timing_; }

  // The account's own JIDs; empty before linking. The library's helpers
  // outside the parts read them too.
  JID getOwnID() const;
  JID getOwnLID() const;

  // The handlers events go to; tests dispatch their own events through it.
  EventHandlers& eventHandlers() { return eventHandlers_; }

 private:
  // True when a handler reported failure, or threw: the event then counts
  // as not handled and the later handlers do not see it.
  bool dispatchEvent(const types::events::Event& event);
  // Called once after the node was handled, with whether a handler failed.
  using AckFunction = std::function<boost::asio::awaitable<void>(bool handlerFailed)>;
  // ---- Login and account: the steps ----
  boost::asio::awaitable<void> sendUnifiedSession(bool checkInterval);

  std::string getUserAgent() const;
  // Node handlers, reachable for the router.
  boost::asio::awaitable<void> handleConnectSuccess(Context ctx, Node node);
  boost::asio::awaitable<void> handleConnectFailure(Context ctx, Node node);
  boost::asio::awaitable<void> handleStreamError(Context ctx, Node node);
  boost::asio::awaitable<void> handleIB(Context ctx, Node node);

  // Stores the pairs learned from the named source, logging the outcome.
  void storeLIDPairs(const Context& ctx, const std::vector<store::LIDMapping>& pairs,
                     std::string_view source);

  // ---- Receiving: message nodes, decryption, receipts and acks: the steps ----
  boost::asio::awaitable<void> handleReceipt(Context ctx, Node node);
  bool handleGroupedReceipt(types::events::Receipt receipt, const Node& participants);
  boost::asio::awaitable<void> sendAck(Context ctx, Node node, int code);
  AckFunction maybeDeferredAck(Context ctx, Node node);
  boost::asio::awaitable<void> backgroundIfAsyncAck(
      std::function<boost::asio::awaitable<void>()> fn);
  boost::asio::awaitable<void> sendMessageReceipt(Context ctx, types::MessageInfo info, Node node);
  boost::asio::awaitable<void> handleChatState(Context ctx, Node node);
  boost::asio::awaitable<void> handleCallEvent(Context ctx, Node node);

  Client(boost::asio::any_io_executor executor, std::shared_ptr<store::Device> device,
         util::log::LoggerPtr log, std::shared_ptr<Timing> timing);

  boost::asio::awaitable<void> connect(Context ctx);
  boost::asio::awaitable<void> unlockedConnect(Context ctx);
  boost::asio::awaitable<void> unlockedDisconnect();
  boost::asio::awaitable<std::shared_ptr<NodeQueue>> doHandshake(
      std::shared_ptr<socket::FrameSocket> fs, util::keys::KeyPair ephemeral);
  void onDisconnect(const Context& ctx, std::shared_ptr<socket::NoiseSocket> ns, bool remote);
  boost::asio::awaitable<void> onDisconnectLocked(Context ctx,
                                                  std::shared_ptr<socket::NoiseSocket> ns,
                                                  bool remote);
  boost::asio::awaitable<void> autoReconnect(Context ctx);
  boost::asio::awaitable<void> keepAliveLoop(Context ctx, Context socketCtx);
  // (answered, keep going)
  boost::asio::awaitable<std::pair<bool, bool>> sendKeepAlive(Context ctx);
  boost::asio::awaitable<void> handlerQueueLoop(Context ctx, Context socketCtx,
                                                std::shared_ptr<NodeQueue> queue,
                                                std::shared_ptr<Signal> loopEnded);
  void closeSocketWaitChan();
  boost::asio::awaitable<void> postConnectSteps(Context ctx);
  boost::asio::awaitable<void> reconnectAfter515(Context ctx);
  boost::asio::awaitable<bool> refreshCAT(Context ctx);
  void dispatchInTask(types::events::Event event);
  void spawn(std::function<boost::asio::awaitable<void>()> task, std::string what);
  void expectDisconnect();
  void resetExpectedDisconnect();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Timing> timing_;
  std::atomic<std::int64_t> serverTimeOffset_{0};

  std::shared_ptr<socket::NoiseSocket> socket_;
  socket::AsyncLock socketLock_;
  std::shared_ptr<Signal> socketWait_;
  std::shared_ptr<Signal> handlerQueueWait_;
  std::unique_ptr<UserDirectory> users_;
  std::unique_ptr<GroupDirectory> groups_;
  std::atomic<bool> isLoggedIn_{false};
  std::atomic<bool> paired_{false};
  std::shared_ptr<Signal> expectedDisconnect_;
  std::atomic<bool> forceAutoReconnect_{false};
  Time lastUnifiedSessionSend_;
  // How long the history loop waits for a further notice before it ends.
  Duration historySyncIdle_{std::chrono::seconds(60)};
  // While 0, delivery receipts for messages from others say "inactive".
  std::atomic<std::uint32_t> sendActiveReceipts_{0};

  std::unique_ptr<InfoQueries> infoQueries_;
  std::unique_ptr<IncomingFrames> frames_;

  EventHandlers eventHandlers_;

  std::unique_ptr<PrivacyTokens> privacyTokens_;
  std::unique_ptr<PrivacyAndPresence> presence_;

  std::unique_ptr<PreKeyExchange> preKeys_;
  std::unique_ptr<AppStateSync> appStateSync_;
  std::unique_ptr<MediaTransfers> mediaTransfers_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<Linking> linking_;

  std::unique_ptr<MessageSender> sender_;
  std::unique_ptr<MessageReceiver> receiver_;

  friend class InfoQueries;
  friend class IncomingFrames;
  friend class AppStateSync;
  friend class Linking;
  friend class MediaTransfers;
  friend class Notifications;
  friend class MessageSender;
  friend class MessageReceiver;
  friend class PrivacyTokens;
  friend class GroupDirectory;
  friend class UserDirectory;
  friend class PreKeyExchange;
  friend class PrivacyAndPresence;
};

}  // namespace velmora
