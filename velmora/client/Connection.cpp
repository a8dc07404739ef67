#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>

#include "velmora/Handshake.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/socket/Constants.hpp"
#include "velmora/store/ClientPayload.hpp"
#include "velmora/store/NoopStore.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
using util::errorf;

namespace {

bool isRetryableErrno(int value) {
  switch (value) {
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOBUFS:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

enum class NetworkVerdict { None, Retryable, NotRetryable };

// Looks through the chain for an error of the network layer.
NetworkVerdict networkVerdict(const std::exception_ptr& error) {
  if (!error) return NetworkVerdict::None;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    const auto& code = e.code();
    if (code.category() == boost::system::system_category() ||
        code.category() == boost::system::generic_category())
      return isRetryableErrno(code.value()) ? NetworkVerdict::Retryable
                                            : NetworkVerdict::NotRetryable;
    // Resolver and stream errors of the network layer.
    return NetworkVerdict::Retryable;
  } catch (const Error& e) {
    NetworkVerdict verdict = NetworkVerdict::None;
    for (const auto& cause : e.causes()) {
      const auto inner = networkVerdict(cause);
      if (inner == NetworkVerdict::NotRetryable) return inner;
      if (inner == NetworkVerdict::Retryable) verdict = inner;
    }
    return verdict;
  } catch (...) {
    return NetworkVerdict::None;
  }
}

}  // namespace

bool isRetryableConnectError(const std::exception_ptr& error) {
  if (!error) return false;
  const auto network = networkVerdict(error);
  if (network == NetworkVerdict::Retryable) return true;
  // A status decides on its own, even though the error also wraps the dial
  // failure.
  if (const auto* status = asError<socket::ErrWithStatusCode>(error))
    return status->StatusCode == 408 || (status->StatusCode >= 500 && status->StatusCode <= 504);
  return isError(error, socket::ErrDialFailed) || isError(error, ErrHandshakeTimeout) ||
         isError(error, socket::ErrSocketClosed);
}

bool Client::IsConnected() const {
  return socket_ && socket_->IsConnected();
}

asio::awaitable<void> Client::ConnectContext(Context ctx) {
  std::exception_ptr failure;
  {
    co_await socketLock_.lock();
    socket::AsyncLock::Guard guard(socketLock_);
    try {
      co_await unlockedConnect(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  // A linked device retries whatever broke its first connection, as it does
  // after a drop: a refused port, a reset or a malformed server hello at
  // start is as passing as one later on. A device still to be linked has no
  // reconnect loop, so its caller gets the failure.
  const bool linked = Store && Store->ID && !Store->Deleted;
  if (linked && InitialAutoReconnect && EnableAutoReconnect &&
      !isError(failure, ErrAlreadyConnected)) {
    Log->Errorf("Initial connection failed but reconnecting in background (%v)", failure);
    dispatchInTask(types::events::Disconnected{});
    auto self = shared_from_this();
    spawn([self, ctx]() { return self->autoReconnect(ctx); }, "auto-reconnect");
    co_return;
  }
  std::rethrow_exception(failure);
}

asio::awaitable<void> Client::connect(Context ctx) {
  co_await socketLock_.lock();
  socket::AsyncLock::Guard guard(socketLock_);
  co_await unlockedConnect(std::move(ctx));
}

asio::awaitable<void> Client::unlockedConnect(Context ctx) {
  if (!Store || Store->Deleted) throw store::ErrDeviceDeleted;
  // Without a root nothing the server sends could be checked.
  if (!CertRootKey) throw ErrNoWhatsAppRootKey;
  if (socket_) {
    if (socket_->IsConnected()) throw ErrAlreadyConnected;
    co_await unlockedDisconnect();
  }
  resetExpectedDisconnect();

  auto fs = std::make_shared<socket::FrameSocket>(executor_, Log->Sub("Socket"));
  fs->URL = MessengerConfig ? MessengerConfig->WebsocketURL : URL;
  fs->HTTPHeaders["Origin"] = {MessengerConfig ? MessengerConfig->BaseURL
                                               : std::string(socket::Origin)};
  fs->HTTPHeaders["Cache-Control"] = {"no-cache"};
  fs->HTTPHeaders["Pragma"] = {"no-cache"};
  if (const std::string agent = getUserAgent(); !agent.empty())
    fs->HTTPHeaders["User-Agent"] = {agent};
  for (const auto& [name, values] : WebSocketHeaders)
    fs->HTTPHeaders[name] = values;
  fs->HTTPClient = Store->ID ? websocketHTTP : preLoginHTTP;
  fs->Header.assign(socket::WAConnHeader.begin(), socket::WAConnHeader.end());
  fs->Frames = std::make_shared<socket::FrameChannel>(executor_, 0);

  std::exception_ptr failure;
  try {
    co_await fs->Connect(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fs->Close(0);
    std::rethrow_exception(failure);
  }

  std::shared_ptr<NodeQueue> queue;
  try {
    queue = co_await doHandshake(fs, util::keys::NewKeyPair());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fs->Close(0);
    throw errorf("noise handshake failed: %w", failure);
  }

  auto loopEnded = std::make_shared<Signal>(executor_);
  handlerQueueWait_ = loopEnded;
  const Context socketCtx = fs->context();
  auto self = shared_from_this();
  spawn([self, ctx, socketCtx]() { return self->keepAliveLoop(ctx, socketCtx); }, "keepalive");
  spawn([self, ctx, socketCtx, queue,
         loopEnded]() { return self->handlerQueueLoop(ctx, socketCtx, queue, loopEnded); },
        "handler queue loop");
}

asio::awaitable<std::shared_ptr<NodeQueue>> Client::doHandshake(
    std::shared_ptr<socket::FrameSocket> fs, util::keys::KeyPair ephemeral) {
  auto queue = std::make_shared<NodeQueue>(executor_, NodeQueueCapacity);
  std::weak_ptr<Client> weak = weak_from_this();
  HandshakeSetup setup;
  setup.fs = fs;
  setup.ephemeral = ephemeral;
  setup.noiseKey = Store->NoiseKey;
  auto device = Store;
  auto hook = GetClientPayload;
  setup.getClientPayload = [hook, device]() -> std::shared_ptr<WAWebProtobufsWa6::ClientPayload> {
    if (hook) return hook();
    return store::GetClientPayload(*device);
  };
  setup.frameHandler = [weak, queue](Context ctx, socket::Bytes frame) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->frames_->handleFrame(ctx, std::move(frame), queue);
  };
  setup.disconnectHandler = [weak](const Context& ctx, std::shared_ptr<socket::NoiseSocket> ns,
                                   bool remote) {
    if (auto self = weak.lock()) self->onDisconnect(ctx, std::move(ns), remote);
  };
  setup.certRoot = *CertRootKey;
  setup.responseTimeout = timing_->realDelay(NoiseHandshakeResponseTimeout);
  auto timing = timing_;
  setup.now = [timing] { return timing->wallNow(); };
  socket_ = co_await velmora::doHandshake(std::move(setup));
  co_return queue;
}

asio::awaitable<void> Client::Disconnect() {
  co_await socketLock_.lock();
  socket::AsyncLock::Guard guard(socketLock_);
  expectDisconnect();
  co_await unlockedDisconnect();
}

asio::awaitable<void> Client::unlockedDisconnect() {
  if (socket_) {
    auto ns = std::move(socket_);
    socket_.reset();
    ns->Stop(true);
    infoQueries_->responseWaiters().answerAll(xmlStreamEndNode());
    receiver_->clearDelayedMessageRequests();
  }
  if (handlerQueueWait_) {
    auto end = co_await handlerQueueWait_->wait(timing_->realDelay(std::chrono::seconds(5)));
    if (end == Signal::WaitEnd::Set)
      handlerQueueWait_.reset();
    else
      Log->Warnf("Handler queue wait channel not closed after 5 seconds");
  }
}

void Client::onDisconnect(const Context& ctx, std::shared_ptr<socket::NoiseSocket> ns,
                          bool remote) {
  auto self = shared_from_this();
  Context connectCtx = ctx;
  spawn(
      [self, connectCtx, ns, remote]() { return self->onDisconnectLocked(connectCtx, ns, remote); },
      "disconnect handler");
}

asio::awaitable<void> Client::onDisconnectLocked(Context ctx,
                                                 std::shared_ptr<socket::NoiseSocket> ns,
                                                 bool remote) {
  ns->Stop(false);
  co_await socketLock_.lock();
  socket::AsyncLock::Guard guard(socketLock_);
  if (socket_ != ns) {
    Log->Debugf("Ignoring OnDisconnect on different socket");
    co_return;
  }
  socket_.reset();
  infoQueries_->responseWaiters().answerAll(xmlStreamEndNode());
  const bool forced = forceAutoReconnect_.exchange(false);
  if (!expectedDisconnect_->isSet() && (remote || forced)) {
    Log->Debugf("Emitting Disconnected event");
    dispatchInTask(types::events::Disconnected{});
    auto self = shared_from_this();
    spawn([self, ctx]() { return self->autoReconnect(ctx); }, "auto-reconnect");
  } else if (remote) {
    Log->Debugf("OnDisconnect() called, but it was expected, so not emitting event");
  } else {
    Log->Debugf("OnDisconnect() called after manual disconnection");
  }
}

asio::awaitable<void> Client::autoReconnect(Context ctx) {
  if (!EnableAutoReconnect || !Store || !Store->ID) co_return;
  for (;;) {
    const Duration delay = AutoReconnectErrors * Duration(AutoReconnectStep);
    Log->Debugf("Automatically reconnecting after %v", delay);
    ++AutoReconnectErrors;
    const auto end = co_await expectedDisconnect_->wait(timing_->realDelay(delay), ctx);
    if (end == Signal::WaitEnd::Set) {
      Log->Debugf("Cancelling automatic reconnect due to expected disconnect");
      co_return;
    }
    if (end == Signal::WaitEnd::Cancelled) {
      Log->Debugf("Cancelling automatic reconnect due to context cancellation");
      co_return;
    }
    std::exception_ptr failure;
    try {
      co_await connect(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (isError(failure, ErrAlreadyConnected)) {
      Log->Debugf("Connect() said we're already connected after autoreconnect sleep");
      co_return;
    }
    if (expectedDisconnect_->isSet()) {
      Log->Debugf("Autoreconnect failed, but disconnect was expected, not reconnecting");
      co_return;
    }
    Log->Errorf("Error reconnecting after autoreconnect sleep: %v", failure);
    if (AutoReconnectHook && !AutoReconnectHook(failure)) {
      Log->Debugf("AutoReconnectHook returned false, not reconnecting");
      co_return;
    }
  }
}

asio::awaitable<bool> Client::WaitForConnection(Duration timeout) {
  const auto deadline = timing_->monotonicNow() + timeout;
  for (;;) {
    if (socket_ && socket_->IsConnected() && isLoggedIn_) co_return true;
    auto wake = socketWait_;
    const auto left = deadline - timing_->monotonicNow();
    if (left <= Duration::zero()) co_return false;
    // The expected-disconnect event ends the wait as well.
    if (expectedDisconnect_->isSet()) co_return false;
    auto end = co_await wake->wait(timing_->realDelay(std::chrono::duration_cast<Duration>(left)));
    if (end != Signal::WaitEnd::Set) co_return false;
  }
}

void Client::closeSocketWaitChan() {
  auto old = socketWait_;
  socketWait_ = std::make_shared<Signal>(executor_);
  old->set();
}

asio::awaitable<void> Client::Logout(Context ctx) {
  if (MessengerConfig) throw Error("can't logout with Messenger credentials");
  const JID ownID = getOwnID();
  if (ownID.IsEmpty()) throw ErrNotLoggedIn;
  InfoQuery query;
  query.Namespace = "md";
  query.Type = "set";
  query.To = types::ServerJID;
  query.Content = binary::NodeList{
      Node("remove-companion-device", {{"jid", ownID}, {"reason", "user_initiated"}})};
  std::exception_ptr failure;
  try {
    co_await infoQueries_->sendIQ(ctx, std::move(query));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw errorf("error sending logout request: %w", failure);
  co_await Disconnect();
  try {
    Store->Delete(ctx);
  } catch (...) {
    throw errorf("error deleting data from store: %w", std::current_exception());
  }
}

asio::awaitable<void> Client::keepAliveLoop(Context ctx, Context socketCtx) {
  using namespace std::chrono;
  std::int64_t errorCount = 0;
  Time lastSuccess = timing_->wallNow();
  auto lastSuccessMono = timing_->monotonicNow();
  const auto spread = static_cast<std::uint64_t>(
      duration_cast<milliseconds>(KeepAliveIntervalMax - KeepAliveIntervalMin).count());
  for (;;) {
    const Duration pause = KeepAliveIntervalMin +
                           milliseconds(static_cast<std::int64_t>(timing_->randomBelow(spread)));
    if (!co_await sleepFor(timing_->realDelay(pause), socketCtx)) co_return;
    auto [answered, keepGoing] = co_await sendKeepAlive(socketCtx);
    if (!keepGoing) co_return;
    if (answered) {
      if (errorCount > 0) dispatchInTask(types::events::KeepAliveRestored{});
      errorCount = 0;
      lastSuccess = timing_->wallNow();
      lastSuccessMono = timing_->monotonicNow();
      continue;
    }
    ++errorCount;
    dispatchInTask(types::events::KeepAliveTimeout{errorCount, lastSuccess});
    if (EnableAutoReconnect && timing_->monotonicNow() - lastSuccessMono > KeepAliveMaxFailTime) {
      Log->Debugf("Forcing reconnect due to keepalive failure");
      co_await Disconnect();
      resetExpectedDisconnect();
      auto self = shared_from_this();
      spawn([self, ctx]() { return self->autoReconnect(ctx); }, "auto-reconnect");
    }
  }
}

asio::awaitable<std::pair<bool, bool>> Client::sendKeepAlive(Context ctx) {
  InfoQuery query;
  query.Namespace = "w:p";
  query.Type = "get";
  query.To = types::ServerJID;
  std::exception_ptr failure;
  InfoQueries::Pending sent;
  try {
    sent = co_await infoQueries_->sendIQAsyncAndGetData(ctx, query);
  } catch (...) {
    failure = std::current_exception();
  }
  if (ctx.cancelled()) co_return std::pair{false, false};
  if (failure) {
    Log->Warnf("Failed to send keepalive: %v", failure);
    co_return std::pair{false, true};
  }
  try {
    co_await infoQueries_->awaitAnswer(ctx, sent.answer, KeepAliveResponseDeadline);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return std::pair{true, true};
  if (ctx.cancelled()) co_return std::pair{false, false};
  Log->Warnf("Keepalive timed out");
  co_return std::pair{false, true};
}

}  // namespace velmora
