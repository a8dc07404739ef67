#include "velmora/client/Client.hpp"

#include <openssl/rand.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <random>

#include "velmora/ServerCert.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/binary/Encoder.hpp"
#include "velmora/client/AppStateSync.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/IncomingFrames.hpp"
#include "velmora/client/Linking.hpp"
#include "velmora/client/MediaTransfers.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/Notifications.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/PrivacyAndPresence.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/socket/BeastWebSocket.hpp"
#include "velmora/socket/Constants.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/Spawn.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

namespace asio = boost::asio;
using util::format;

namespace {

void secureRandom(std::uint8_t* out, std::size_t size) {
  // Without a working random source no key or id of ours would be safe.
  if (RAND_bytes(out, static_cast<int>(size)) != 1) std::abort();
}

}  // namespace

std::shared_ptr<Timing> Timing::System() {
  auto timing = std::make_shared<Timing>();
  timing->realDelay = [](Duration d) { return std::chrono::duration_cast<Steady::duration>(d); };
  timing->monotonicNow = [] { return Steady::now(); };
  timing->wallNow = [] { return Now(); };
  timing->randomBelow = [](std::uint64_t bound) -> std::uint64_t {
    if (bound == 0) return 0;
    std::uint64_t value = 0;
    secureRandom(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
    return value % bound;
  };
  return timing;
}

std::shared_ptr<Client> Client::NewClient(asio::any_io_executor executor,
                                          std::shared_ptr<store::Device> device,
                                          util::log::LoggerPtr log,
                                          std::shared_ptr<Timing> timing) {
  return std::shared_ptr<Client>(
      new Client(std::move(executor), std::move(device), std::move(log), std::move(timing)));
}

Client::Client(asio::any_io_executor executor, std::shared_ptr<store::Device> device,
               util::log::LoggerPtr log, std::shared_ptr<Timing> timing)
    : executor_(std::move(executor)),
      timing_(timing ? std::move(timing) : Timing::System()),
      socketLock_(executor_) {
  Store = std::move(device);
  Log = log ? std::move(log) : util::log::Noop();
  URL = socket::URL;
  CertRootKey = builtInWhatsAppRootKey();
  std::uint8_t random[2];
  secureRandom(random, sizeof random);
  infoQueries_ =
      std::make_unique<InfoQueries>(*this, executor_, format("%d.%d-", random[0], random[1]));
  websocketHTTP = std::make_shared<socket::BeastWebSocketDialer>(executor_);
  preLoginHTTP = std::make_shared<socket::BeastWebSocketDialer>(executor_);
  socketWait_ = std::make_shared<Signal>(executor_);
  expectedDisconnect_ = std::make_shared<Signal>(executor_);
  PreKeysUploaded = std::make_shared<Signal>(executor_);
  paired_ = Store && Store->ID.has_value();

  privacyTokens_ = std::make_unique<PrivacyTokens>(*this);
  groups_ = std::make_unique<GroupDirectory>(*this);
  users_ = std::make_unique<UserDirectory>(*this);
  preKeys_ = std::make_unique<PreKeyExchange>(*this);
  presence_ = std::make_unique<PrivacyAndPresence>(*this);
  notifications_ = std::make_unique<Notifications>(*this);
  appStateSync_ = std::make_unique<AppStateSync>(*this);
  linking_ = std::make_unique<Linking>(*this);
  mediaTransfers_ = std::make_unique<MediaTransfers>(*this);
  sender_ = std::make_unique<MessageSender>(*this);
  receiver_ = std::make_unique<MessageReceiver>(*this);

  frames_ = std::make_unique<IncomingFrames>(*this);
  // The handlers by tag; the client and its parts outlive the router.
  auto bind = [](auto* owner, auto method) -> NodeHandler {
    return [owner, method](Context ctx, Node node) -> asio::awaitable<void> {
      co_await (owner->*method)(std::move(ctx), std::move(node));
    };
  };
  NodeRouter& router = frames_->nodeRouter();
  router.set("success", bind(this, &Client::handleConnectSuccess));
  router.set("failure", bind(this, &Client::handleConnectFailure));
  router.set("stream:error", bind(this, &Client::handleStreamError));
  router.set("ib", bind(this, &Client::handleIB));
  router.set("presence", bind(presence_.get(), &PrivacyAndPresence::handlePresence));
  // Receiving.
  router.set("message", bind(receiver_.get(), &MessageReceiver::handleEncryptedMessage));
  router.set("appdata", bind(receiver_.get(), &MessageReceiver::handleEncryptedMessage));
  router.set("status", bind(receiver_.get(), &MessageReceiver::handleUnencryptedMessage));
  router.set("receipt", bind(this, &Client::handleReceipt));
  router.set("chatstate", bind(this, &Client::handleChatState));
  router.set("call", bind(this, &Client::handleCallEvent));
  router.set("notification", bind(notifications_.get(), &Notifications::handleNotification));
  router.set("iq", bind(linking_.get(), &Linking::handleIQ));
}

Client::~Client() = default;

asio::awaitable<std::string> Client::PairPhone(Context ctx, std::string phone,
                                               bool showPushNotification, std::string clientType,
                                               std::string clientDisplayName) {
  co_return co_await linking_->pairPhone(std::move(ctx), std::move(phone), showPushNotification,
                                         std::move(clientType), std::move(clientDisplayName));
}

asio::awaitable<void> Client::SendPasskeyConfirmation(Context ctx) {
  co_await linking_->sendPasskeyConfirmation(std::move(ctx));
}

asio::awaitable<binary::Bytes> Client::Download(Context ctx, DownloadableMessage msg) {
  co_return co_await mediaTransfers_->download(std::move(ctx), std::move(msg));
}

asio::awaitable<binary::Bytes> Client::DownloadMediaWithPath(
    Context ctx, std::string directPath, binary::Bytes encFileHash, binary::Bytes fileHash,
    binary::Bytes mediaKey, MediaType mediaType, std::string mmsType) {
  co_return co_await mediaTransfers_->downloadWithPath(
      std::move(ctx), std::move(directPath), std::move(encFileHash), std::move(fileHash),
      std::move(mediaKey), std::move(mediaType), std::move(mmsType));
}

asio::awaitable<UploadResponse> Client::Upload(Context ctx, binary::Bytes plaintext,
                                               MediaType appInfo) {
  co_return co_await mediaTransfers_->upload(std::move(ctx), std::move(plaintext),
                                             std::move(appInfo));
}

asio::awaitable<void> Client::DeleteMedia(Context ctx, MediaType appInfo, std::string directPath,
                                          binary::Bytes encFileHash, std::string encHandle) {
  co_await mediaTransfers_->deleteMedia(std::move(ctx), std::move(appInfo), std::move(directPath),
                                        std::move(encFileHash), std::move(encHandle));
}

asio::awaitable<SendOutcome> Client::SendMessage(
    Context ctx, JID to, std::shared_ptr<WAWebProtobufsE2E::Message> message, SendOptions options) {
  co_return co_await sender_->send(std::move(ctx), std::move(to), std::move(message),
                                   std::move(options));
}

asio::awaitable<SendOutcome> Client::SendPeerMessage(Context ctx,
                                                     WAWebProtobufsE2E::Message message) {
  co_return co_await sender_->sendPeer(std::move(ctx), std::move(message));
}

std::shared_ptr<HistoryNotices::Queue> Client::historyQueue() {
  return receiver_->historyQueue();
}

void Client::startHistorySyncLoop() {
  receiver_->startHistorySyncLoop();
}

asio::awaitable<std::shared_ptr<WAWebProtobufsHistorySync::HistorySync>>
Client::DownloadHistorySync(Context ctx,
                            std::shared_ptr<const WAWebProtobufsE2E::HistorySyncNotification> notif,
                            bool synchronousStorage) {
  co_return co_await receiver_->downloadHistorySync(std::move(ctx), std::move(notif),
                                                    synchronousStorage);
}

asio::awaitable<std::vector<std::shared_ptr<types::GroupInfo>>> Client::GetJoinedGroups(
    Context ctx) {
  co_return co_await groups_->getJoinedGroups(std::move(ctx));
}

asio::awaitable<std::shared_ptr<types::GroupInfo>> Client::GetGroupInfo(Context ctx, JID group) {
  co_return co_await groups_->getGroupInfo(std::move(ctx), std::move(group));
}

asio::awaitable<std::vector<types::IsOnWhatsAppResponse>> Client::IsOnWhatsApp(
    Context ctx, std::vector<std::string> phones) {
  co_return co_await users_->isOnWhatsApp(std::move(ctx), std::move(phones));
}

asio::awaitable<std::map<JID, types::UserInfo>> Client::GetUserInfo(Context ctx,
                                                                    std::vector<JID> jids) {
  co_return co_await users_->getUserInfo(std::move(ctx), std::move(jids));
}

asio::awaitable<std::vector<JID>> Client::GetUserDevices(Context ctx, std::vector<JID> jids) {
  co_return co_await users_->getUserDevices(std::move(ctx), std::move(jids));
}

asio::awaitable<std::vector<types::StatusPrivacy>> Client::GetStatusPrivacy(Context ctx) {
  co_return co_await users_->getStatusPrivacy(std::move(ctx));
}

asio::awaitable<types::PrivacySettings> Client::TryFetchPrivacySettings(Context ctx,
                                                                        bool ignoreCache) {
  co_return co_await presence_->tryFetchPrivacySettings(std::move(ctx), ignoreCache);
}

asio::awaitable<types::PrivacySettings> Client::GetPrivacySettings(Context ctx) {
  co_return co_await presence_->getPrivacySettings(std::move(ctx));
}

asio::awaitable<void> Client::FetchAppState(Context ctx, appstate::WAPatchName name, bool fullSync,
                                            bool onlyIfNotSynced) {
  co_await appStateSync_->fetch(std::move(ctx), std::move(name), fullSync, onlyIfNotSynced);
}

std::uint32_t Client::AddEventHandlerWithSuccessStatus(EventHandlerWithSuccessStatus handler) {
  return eventHandlers_.add(std::move(handler));
}

std::uint32_t Client::AddEventHandler(std::function<void(const types::events::Event&)> handler) {
  return AddEventHandlerWithSuccessStatus([handler = std::move(handler)](const auto& event) {
    handler(event);
    return true;
  });
}

bool Client::RemoveEventHandler(std::uint32_t id) {
  return eventHandlers_.remove(id);
}

bool Client::dispatchEvent(const types::events::Event& event) {
  return eventHandlers_.dispatch(event, *Log);
}

void Client::dispatchInTask(types::events::Event event) {
  auto self = shared_from_this();
  asio::post(executor_, [self, event = std::move(event)] { self->dispatchEvent(event); });
}

void Client::spawn(std::function<asio::awaitable<void>()> task, std::string what) {
  util::spawnLogged(executor_, std::move(task), Log, std::move(what));
}

void Client::expectDisconnect() {
  forceAutoReconnect_ = false;
  expectedDisconnect_->set();
}

void Client::resetExpectedDisconnect() {
  forceAutoReconnect_ = false;
  expectedDisconnect_->clear();
}

JID Client::getOwnID() const {
  if (!Store || !Store->ID) return types::EmptyJID;
  return *Store->ID;
}

std::string Client::getUserAgent() const {
  return MessengerConfig ? MessengerConfig->UserAgent : UserAgent;
}

JID Client::getOwnLID() const {
  if (!Store) return types::EmptyJID;
  return Store->LID;
}

asio::awaitable<void> Client::handlerQueueLoop(Context ctx, Context socketCtx,
                                               std::shared_ptr<NodeQueue> queue,
                                               std::shared_ptr<Signal> loopEnded) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  Log->Debugf("Starting handler queue loop");
  // The queue closes when the socket's context ends.
  std::weak_ptr<NodeQueue> weakQueue = queue;
  auto closeOnEnd = socketCtx.onCancel([weakQueue, executor = executor_] {
    asio::post(executor, [weakQueue] {
      if (auto live = weakQueue.lock()) live->cancel();
    });
  });
  // A node taken from the queue while gathering a burst that did not
  // belong to it; it is handled next.
  std::optional<Node> carried;
  // One watchdog for the loop rather than a timer and a task per node: the
  // node being handled is the one whose completion wakes it, and a node
  // left to finish in the background finds another one current and leaves
  // the timer alone.
  struct Watch {
    explicit Watch(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    std::uint64_t current = 0;
    bool done = false;
  };
  auto watch = std::make_shared<Watch>(executor_);
  std::weak_ptr<Watch> weakWatch = watch;
  auto wakeOnEnd = socketCtx.onCancel([weakWatch, executor = executor_] {
    asio::post(executor, [weakWatch] {
      if (auto live = weakWatch.lock()) live->timer.cancel();
    });
  });
  std::uint64_t handledNodes = 0;
  for (;;) {
    if (socketCtx.cancelled()) {
      Log->Debugf("Closing handler queue loop");
      break;
    }
    Node node;
    if (carried) {
      node = std::move(*carried);
      carried.reset();
    } else {
      // Nothing waiting: the clears of the messages just handled are
      // written now rather than with the next message.
      if (!queue->ready()) receiver_->writePlaintextClears(ctx);
      auto [ec, received] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        Log->Debugf("Closing handler queue loop");
        break;
      }
      node = std::move(received);
    }
    if (socketCtx.cancelled()) {
      Log->Debugf("Closing handler queue loop before node handling");
      break;
    }
    const NodeHandler* handler = frames_->nodeRouter().find(node.Tag);
    if (!handler) continue;
    // Message nodes already waiting behind this one share its handling, so
    // that their decryptions share one commit.
    std::vector<Node> burst;
    if (node.Tag == "message" && receiver_->handlesBursts()) {
      while (burst.size() + 1 < MessageReceiver::MaxBurst && !carried) {
        std::optional<Node> waiting;
        if (!queue->try_receive([&waiting](boost::system::error_code ec, Node next) {
              if (!ec) waiting = std::move(next);
            }) ||
            !waiting)
          break;
        if (waiting->Tag == "message")
          burst.push_back(std::move(*waiting));
        else
          carried = std::move(waiting);
      }
    }
    // The handler gets the node's only copy; the loop's warnings read the
    // one kept here. A burst's nodes are moved into its handling, which
    // runs once.
    auto shown = std::make_shared<const Node>(std::move(node));
    NodeHandler fn = *handler;
    Node handed;
    if (burst.empty()) {
      // Handled and answered after the bursts whose receipts still wait
      // for their sync, in the order the server sent them.
      co_await receiver_->unsyncedBursts().drained();
      handed = *shown;
    } else {
      burst.insert(burst.begin(), *shown);
      fn = [self, nodes = std::make_shared<std::vector<Node>>(std::move(burst))](
               Context ctx, Node) -> asio::awaitable<void> {
        co_await self->receiver_->handleMessageBurst(std::move(ctx), std::move(*nodes));
      };
    }
    const std::uint64_t id = ++handledNodes;
    watch->current = id;
    watch->done = false;
    const auto started = timing_->monotonicNow();
    auto log = Log;
    auto timing = timing_;
    asio::co_spawn(
        executor_,
        [fn = std::move(fn), ctx, handed = std::move(handed)]() mutable -> asio::awaitable<void> {
          co_await fn(ctx, std::move(handed));
        },
        [watch, id, log, timing, started, shown](std::exception_ptr failure) {
          if (failure) log->Errorf("Node handler for %s failed: %v", shown->Tag, failure);
          const auto took = timing->monotonicNow() - started;
          if (took > std::chrono::seconds(5))
            log->Warnf("Node handling took %s for %s", took, shown->String());
          if (watch->current != id) return;
          watch->done = true;
          watch->timer.cancel();
        });
    bool finished = false;
    for (int tick = 0; tick < 10 && !finished; ++tick) {
      watch->timer.expires_after(timing_->realDelay(std::chrono::seconds(30)));
      for (;;) {
        // A completion or an end that came before the wait cancelled
        // nothing, so both are looked at before each wait.
        if (watch->done) {
          finished = true;
          break;
        }
        if (socketCtx.cancelled()) {
          Log->Warnf("Closing handler queue loop in the middle of handling %s", shown->String());
          goto drain;
        }
        auto [ec] = co_await watch->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!ec && !watch->done) {
          Log->Warnf("Node handling is taking long for %s (started %s ago)", shown->String(),
                     timing_->monotonicNow() - started);
          break;
        }
      }
    }
    if (!finished)
      Log->Warnf("Continuing handling of %s in background as it's taking too long",
                 shown->String());
  }
drain:
  // A stream error that was already queued still decides whether the client
  // stays logged in.
  for (;;) {
    std::optional<Node> left = std::move(carried);
    carried.reset();
    if (!left && !queue->try_receive([&left](boost::system::error_code ec, Node node) {
          if (!ec) left = std::move(node);
        }))
      break;
    if (!left) break;
    if (left->Tag == "stream:error") {
      Log->Debugf("Handling stream:error node in handler queue loop after context cancellation");
      try {
        co_await handleStreamError(ctx, *left);
      } catch (...) {
        Log->Errorf("Handling stream error failed: %v", std::current_exception());
      }
    }
  }
  co_await receiver_->unsyncedBursts().drained();
  receiver_->writePlaintextClears(ctx);
  loopEnded->set();
}

}  // namespace velmora
