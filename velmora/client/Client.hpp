// The WhatsApp client of one linked (or to-be-linked) companion device: one
// connection at a time to the chat server, the routing of what it receives,
// the info queries it sends and the events it reports.
//
// Threading: a Client belongs to one strand (the executor given to
// NewClient). Every member is called on that strand; the client's own tasks
// run there too, so its state needs no locks of its own.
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

#include "velmora/binary/AttrUtility.hpp"
#include "velmora/binary/Node.hpp"
#include "velmora/client/Errors.hpp"
#include "velmora/client/PreKeys.hpp"
#include "velmora/client/Signal.hpp"
#include "velmora/client/Timing.hpp"
#include "velmora/socket/AsyncLock.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace WAWebProtobufsWa6 {
class ClientPayload;
}
namespace WAWebProtobufsWeb {
class WebMessageInfo;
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
inline constexpr std::chrono::seconds DefaultIQTimeout{75};
inline constexpr std::size_t NodeQueueCapacity = 2048;
// Below this many prekeys on the server or in the store, more are uploaded.
inline constexpr int WantedPreKeyMinimum = 5;
inline constexpr std::uint32_t WantedPreKeyCount = 50;
inline constexpr std::uint32_t WantedPreKeyCountInitial = 812;
inline constexpr std::chrono::minutes PreKeyRaceWindow{10};

// A request to the server answered by an "iq" with the same id.
struct InfoQuery {
  std::string Namespace;
  std::string Type;
  JID To;
  JID Target;
  std::string ID;
  std::string SMaxID;
  binary::NodeContent Content;
  Duration Timeout{0};  // 0: the default of 75 seconds
  bool NoRetry = false;
};

// The node a waiter gets when the socket goes away under it.
const Node& xmlStreamEndNode();

bool isAuthErrorDisconnect(const Node& node);
bool isRetryableConnectError(const std::exception_ptr& error);

// A send that failed, carrying the frame it tried to send.
class SendFailed : public Error {
 public:
  SendFailed(socket::Bytes frame, std::exception_ptr cause)
      : Error(errorText(cause), cause), data(std::move(frame)) {}
  socket::Bytes data;
};

using NodeQueue = boost::asio::experimental::channel<void(boost::system::error_code, Node)>;
using ResponseQueue = boost::asio::experimental::channel<void(boost::system::error_code, Node)>;

// Present when the client speaks to Messenger instead of WhatsApp.
struct MessengerConfig {
  std::string UserAgent;
  std::string BaseURL;
  std::string WebsocketURL;
};

struct PhoneLinkingCache;
struct PasskeyLinkingCache;

class Client : public std::enable_shared_from_this<Client> {
 public:
  using EventHandlerWithSuccessStatus = std::function<bool(const types::events::Event&)>;
  using NodeHandler = std::function<boost::asio::awaitable<void>(Context, Node)>;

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
  // The key the server's certificate chain must be rooted in.
  util::keys::Key32 CertRootKey;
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
  // True when a handler reported failure, or threw: the event then counts
  // as not handled and the later handlers do not see it.
  bool dispatchEvent(const types::events::Event& event);

  // ---- Connection ----
  boost::asio::awaitable<void> ConnectContext(Context ctx);
  boost::asio::awaitable<void> Disconnect();
  boost::asio::awaitable<void> Logout(Context ctx);
  bool IsConnected() const;
  bool IsLoggedIn() const { return isLoggedIn_.load(); }
  boost::asio::awaitable<bool> WaitForConnection(Duration timeout);

  // ---- Sending ----
  boost::asio::awaitable<socket::Bytes> sendNodeAndGetData(Context ctx, Node node);
  boost::asio::awaitable<void> sendNode(Context ctx, Node node);
  boost::asio::awaitable<Node> sendIQ(Context ctx, InfoQuery query);
  struct AsyncIQ {
    std::shared_ptr<ResponseQueue> answer;
    socket::Bytes data;
  };
  boost::asio::awaitable<AsyncIQ> sendIQAsyncAndGetData(Context ctx, InfoQuery& query);
  std::string generateRequestID();
  std::shared_ptr<ResponseQueue> waitResponse(const std::string& id);
  void cancelResponse(const std::string& id, const std::shared_ptr<ResponseQueue>& queue);
  bool receiveResponse(const Node& node);
  void clearResponseWaiters(const Node& node);
  boost::asio::awaitable<Node> retryFrame(Context ctx, std::string kind, std::string id,
                                          socket::Bytes data, Node endNode, Duration timeout);

  // ---- Login and account ----
  boost::asio::awaitable<void> SetPassive(Context ctx, bool passive);
  void StoreLIDPNMapping(const Context& ctx, const JID& first, const JID& second);
  std::string getUnifiedSessionID() const;
  boost::asio::awaitable<void> sendUnifiedSession(bool checkInterval);
  // The Message event of a message stored in the web format (history sync);
  // an empty chat is taken from the message key.
  types::events::Message ParseWebMessage(JID chat, const WAWebProtobufsWeb::WebMessageInfo& web);

  // ---- Prekeys ----
  boost::asio::awaitable<std::int64_t> getServerPreKeyCount(Context ctx);
  boost::asio::awaitable<void> uploadPreKeys(Context ctx, bool initialUpload);
  boost::asio::awaitable<std::map<JID, PreKeyResp>> fetchPreKeys(Context ctx,
                                                                 std::vector<JID> users);
  // Devices whose bundle could not be had are left out (and logged); a
  // device the answer did not mention maps to no bundle.
  boost::asio::awaitable<std::optional<std::map<JID, std::optional<PreKeyBundle>>>>
  fetchPreKeysNoError(Context ctx, std::vector<JID> users);

  JID getOwnID() const;
  std::string getUserAgent() const;
  // The start of the seven-day bucket three buckets back: privacy tokens
  // received before it have expired.
  Time currentTCTokenCutoffTimestamp() const;
  // Prunes expired privacy tokens from the store, at most once a day, in a
  // task of its own.
  void deleteExpiredPrivacyTokens();
  JID getOwnLID() const;
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<Timing>& timing() const { return timing_; }

  // The node handlers by tag; the router of received nodes reads this.
  std::map<std::string, NodeHandler, std::less<>> nodeHandlers;

  // Node handlers, reachable for the router and for tests that feed nodes.
  boost::asio::awaitable<void> handleConnectSuccess(Context ctx, Node node);
  boost::asio::awaitable<void> handleConnectFailure(Context ctx, Node node);
  boost::asio::awaitable<void> handleStreamError(Context ctx, Node node);
  boost::asio::awaitable<void> handleIB(Context ctx, Node node);

  // ---- Linking ----
  // Overrides the client type put into QR codes when not empty.
  std::string QRClientType;
  // Asked with the new JID, platform and business name before a pairing is
  // kept; false rejects it.
  std::function<bool(const JID&, const std::string&, const std::string&)> PrePairCallback;
  boost::asio::awaitable<void> handleIQ(Context ctx, Node node);
  boost::asio::awaitable<void> handlePairDevice(Context ctx, Node node);
  boost::asio::awaitable<void> handlePairSuccess(Context ctx, Node node);
  boost::asio::awaitable<void> handlePair(Context ctx, socket::Bytes deviceIdentity,
                                          std::string reqID, std::string businessName,
                                          std::string platform, JID jid, JID lid);
  std::string makeQRData(const socket::Bytes& ref, const std::string& clientType) const;
  std::string getQRClientType() const;
  boost::asio::awaitable<void> sendPairError(Context ctx, std::string id, int code,
                                             std::string text);
  void rotateADVSecret(const Context& ctx);
  // Asks the server for a phone-code linking of the account with that
  // number and returns the code to show ("ABCD-EFGH").
  boost::asio::awaitable<std::string> PairPhone(Context ctx, std::string phone,
                                                bool showPushNotification, std::string clientType,
                                                std::string clientDisplayName);
  boost::asio::awaitable<void> tryHandleCodePairNotification(Context ctx, Node node);
  boost::asio::awaitable<void> handleCodePairNotification(Context ctx, Node node);
  std::shared_ptr<const PhoneLinkingCache> phoneLinkingCache;
  // Sends the companion's keys to the phone once the person confirmed the
  // passkey code.
  boost::asio::awaitable<void> SendPasskeyConfirmation(Context ctx);
  boost::asio::awaitable<void> handlePasskeyNotification(Context ctx, Node node);
  boost::asio::awaitable<void> tryHandlePasskeyContinuationNotification(Context ctx, Node node);
  boost::asio::awaitable<void> handlePasskeyContinuationNotification(Context ctx, Node node);
  boost::asio::awaitable<types::WebAuthnPublicKey> getPasskeyRequestOptions(Context ctx);
  std::shared_ptr<PasskeyLinkingCache> passkeyLinkingCache;
  bool passkeySkipHandoffUX = false;
  // Set while the client expects the server to close the stream.
  const std::shared_ptr<Signal>& expectedDisconnectSignal() const { return expectedDisconnect_; }

  // Called for every decrypted frame of the current socket.
  boost::asio::awaitable<void> handleFrame(Context ctx, socket::Bytes frame,
                                           std::shared_ptr<NodeQueue> queue);

 private:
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
  void registerPairingHandlers();
  void resetExpectedDisconnect();
  // Waits for the queue's answer, the time-out (when positive) or ctx.
  boost::asio::awaitable<Node> awaitAnswer(Context ctx, std::shared_ptr<ResponseQueue> queue,
                                           Duration timeout);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Timing> timing_;
  util::log::LoggerPtr recvLog_;
  util::log::LoggerPtr sendLog_;
  std::string uniqueID_;
  std::atomic<std::uint64_t> idCounter_{0};
  std::atomic<std::int64_t> serverTimeOffset_{0};

  std::shared_ptr<socket::NoiseSocket> socket_;
  socket::AsyncLock socketLock_;
  std::shared_ptr<Signal> socketWait_;
  std::shared_ptr<Signal> handlerQueueWait_;
  std::atomic<bool> isLoggedIn_{false};
  std::atomic<bool> paired_{false};
  std::shared_ptr<Signal> expectedDisconnect_;
  std::atomic<bool> forceAutoReconnect_{false};
  Time lastUnifiedSessionSend_;

  std::map<std::string, std::shared_ptr<ResponseQueue>> responseWaiters_;

  struct WrappedEventHandler {
    EventHandlerWithSuccessStatus fn;
    std::uint32_t id = 0;
  };
  std::vector<WrappedEventHandler> eventHandlers_;

  Time lastTCTokenDBPrune_;
  bool tcTokenDBPruning_ = false;

  socket::AsyncLock uploadPreKeysLock_;
  Timing::Steady::time_point lastPreKeyUpload_{};
  bool preKeysUploadedOnce_ = false;

  friend struct ClientTestAccess;
};

}  // namespace velmora
