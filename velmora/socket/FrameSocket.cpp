/*
 * Connect dials and starts readPump, which passes each message through the FrameReader and hands
 * the frames to Frames; SendFrame goes the other way, and Close takes the connection down. conn_
 * marks the socket as connected: Connect stores it and Close swaps it for null, so of two
 * competing Close calls one does the teardown and reports the disconnect. Frames must be set
 * before Connect, which ties its closing to the socket's context.
 */
#include "velmora/socket/FrameSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <optional>

#include "velmora/util/Format.hpp"
#include "velmora/util/Spawn.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
using util::errorf;

FrameSocket::FrameSocket(asio::any_io_executor executor, util::log::LoggerPtr log)
    : executor_(std::move(executor)), log_(std::move(log)) {
  auto [ctx, cancel] = Context().withCancel();
  cancelCtx_ = ctx;
  cancel_ = cancel;
}

void FrameSocket::SetOnDisconnect(DisconnectCallback callback) {
  std::lock_guard guard(lock_);
  onDisconnect_ = std::move(callback);
}

Context FrameSocket::context() const {
  std::lock_guard guard(lock_);
  return cancelCtx_;
}

asio::awaitable<void> FrameSocket::Connect(Context ctx) {
  auto self = shared_from_this();
  {
    std::lock_guard guard(lock_);
    // Dialing is a suspension, so a second Connect meanwhile counts as one on
    // an open socket.
    if (conn_.load() || connecting_) throw ErrSocketAlreadyOpen;
    connecting_ = true;
    parentCtx_ = ctx;
    auto [child, cancel] = ctx.withCancel();
    cancelCtx_ = child;
    cancel_ = cancel;
    // Whoever waits for frames learns of the end through the queue closing.
    std::weak_ptr<FrameChannel> frames = Frames;
    closeFramesOnCancel_ = cancelCtx_.onCancel([frames, executor = executor_] {
      // Posted because this kind of channel is not thread-safe and must be touched only on the
      // executor.
      asio::post(executor, [frames] {
        if (auto live = frames.lock()) live->close();
      });
    });
  }
  log_->Debugf("Dialing %s", URL);

  std::shared_ptr<WebSocketConn> conn;
  std::exception_ptr failure;
  try {
    if (!HTTPClient) throw Error("no websocket client configured");
    conn = co_await HTTPClient->Dial(ctx, URL, HTTPHeaders, FrameMaxSize);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Context::Canceller cancel;
    {
      std::lock_guard guard(lock_);
      connecting_ = false;
      // There is no connection for a Close made during the dial to act on, so its request is
      // dropped.
      closeWhileDialing_.reset();
      cancel = cancel_;
    }
    // Triggers the hook set above, so a consumer already waiting on Frames wakes up.
    cancel();
    throw errorf("%w: %w", ErrDialFailed, failure);
  }
  std::optional<int> closeRequested;
  {
    std::lock_guard guard(lock_);
    connecting_ = false;
    conn_.store(conn);
    // Taken under the same lock that publishes conn_: a Close either left its code here before or
    // finds the connection.
    closeRequested.swap(closeWhileDialing_);
  }
  // The pump gets the caller's ctx, not cancelCtx_. Close cancels cancelCtx_, and a pump watching
  // that would force the socket shut while the close frame is still going out.
  util::spawnLogged(executor_, readPump(self, conn, ctx), log_, "Reading the websocket");
  // A Close that came while dialing applies to the connection it was
  // waiting for.
  if (closeRequested) Close(*closeRequested);
}

asio::awaitable<void> FrameSocket::SendFrame(Bytes data) {
  // The local copy keeps the connection alive through the write even if Close clears conn_
  // meanwhile.
  auto conn = conn_.load();
  if (!conn) throw ErrSocketClosed;
  if (data.size() >= FrameMaxSize)
    throw errorf("%w (got %d bytes, max %d bytes)", ErrFrameTooLarge, data.size(), FrameMaxSize);

  Bytes header;
  {
    std::lock_guard guard(lock_);
    // The swap leaves Header empty, so a second sender cannot send it again. It comes after the
    // size check, so a frame that is refused does not use it up.
    header.swap(Header);
  }
  Bytes whole;
  whole.reserve(header.size() + FrameLengthSize + data.size());
  whole.insert(whole.end(), header.begin(), header.end());
  // 300 bytes of data get the length 00 01 2C; with a 4-byte header in front, the message is 4 + 3
  // + 300 = 307 bytes.
  whole.push_back(static_cast<std::uint8_t>(data.size() >> 16));
  whole.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  whole.push_back(static_cast<std::uint8_t>(data.size()));
  whole.insert(whole.end(), data.begin(), data.end());
  co_await conn->Write(std::move(whole));
}

void FrameSocket::Close(int code) {
  DisconnectCallback callback;
  Context parent;
  {
    std::lock_guard guard(lock_);
    auto conn = conn_.exchange(nullptr);
    if (!conn) {
      // While dialing, the code is kept for Connect to apply, a later one replacing an earlier
      // one. Otherwise there is nothing to close and no callback is made.
      if (connecting_) closeWhileDialing_ = code;
      return;
    }
    // Set before the connection goes down, so the pump does not log the read failure that follows
    // as an error.
    closed_ = true;
    if (code > 0) {
      auto log = log_;
      auto sendClose = [conn, code, log]() -> asio::awaitable<void> {
        try {
          co_await conn->Close(static_cast<std::uint16_t>(code));
        } catch (const std::exception& e) {
          log->Warnf("Error sending close to websocket: %v", e.what());
        }
      };
      util::spawnLogged(executor_, std::move(sendClose), log_, "Closing the websocket");
    } else {
      try {
        conn->ForceClose();
      } catch (const std::exception& e) {
        log_->Debugf("Error force closing websocket: %v", e.what());
      }
    }
    cancel_();
    cancel_ = {};
    callback = onDisconnect_;
    // The callback gets the context given to Connect, since the socket's own has just been
    // cancelled.
    parent = parentCtx_;
  }
  if (callback) {
    // Close(1000) reports remote as false. The pump ends with Close(0), so a connection the server
    // dropped is reported as remote.
    const bool remote = code <= 0;
    asio::post(executor_, [callback, parent, remote] { callback(parent, remote); });
  }
}

asio::awaitable<void> FrameSocket::readPump(std::shared_ptr<FrameSocket> self,
                                            std::shared_ptr<WebSocketConn> conn, Context ctx) {
  const auto id = reinterpret_cast<std::uintptr_t>(self.get());
  self->log_->Debugf("Frame websocket read pump starting 0x%x", id);
  std::weak_ptr<WebSocketConn> weakConn = conn;
  // A pending Read does not watch the context; closing the socket under it makes it fail, which
  // ends the loop.
  auto dropOnCancel = ctx.onCancel([weakConn, executor = self->executor_] {
    asio::post(executor, [weakConn] {
      if (auto live = weakConn.lock()) live->ForceClose();
    });
  });
  for (;;) {
    WebSocketMessage message;
    std::exception_ptr failure;
    try {
      message = co_await conn->Read();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (!self->closed_ && !isError(ctx.err(), ErrCanceled))
        self->log_->Errorf("Error reading from websocket: %v", failure);
      break;
    }
    if (message.type != MessageBinary) {
      self->log_->Warnf("Got unexpected websocket message type %d", message.type);
      continue;
    }
    // The next Read waits until the consumer has taken all frames of this message, so a slow
    // consumer holds back the reading.
    if (!co_await self->processData(std::move(message.data))) break;
  }
  self->log_->Debugf("Frame websocket read pump exiting 0x%x", id);
  asio::post(self->executor_, [self] { self->Close(0); });
}

asio::awaitable<bool> FrameSocket::processData(Bytes message) {
  auto frames = reader_.feed(std::move(message));
  if (reader_.inLength()) log_->Warnf("Received partial header (report if this happens often)");
  for (auto& frame : frames)
    if (!co_await frameComplete(std::move(frame))) co_return false;
  co_return true;
}

asio::awaitable<bool> FrameSocket::frameComplete(Bytes frame) {
  // The copy keeps the channel alive while the send is suspended.
  auto frames = Frames;
  if (!frames) co_return false;
  // as_tuple returns the error instead of throwing it. Once the channel is closed the send fails,
  // the result is false, and the pump stops without handing over the remaining frames.
  auto [ec] = co_await frames->async_send(boost::system::error_code{}, std::move(frame),
                                          asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace velmora::socket
