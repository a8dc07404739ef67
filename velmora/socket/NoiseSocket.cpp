/*
 * Runs an encrypted channel over a frame socket. SendFrame seals under a lock and leaves the write
 * to a coroutine of its own, while one consumer coroutine opens incoming frames in order and
 * passes the plaintext to the handler. Nonces are not transmitted: both ends count frames per
 * direction, so a frame lost or reordered would put them out of step. Stop ends the consumer and
 * silences the disconnect handler.
 */
#include "velmora/socket/NoiseSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/socket/DoneWatch.hpp"
#include "velmora/util/Spawn.hpp"

namespace velmora::socket {

namespace asio = boost::asio;
using ResultChannel =
    asio::experimental::channel<void(boost::system::error_code, std::exception_ptr)>;

namespace {

// Owns all it touches, so it can outlive the SendFrame that spawned it. The outcome goes into the
// channel instead of being thrown; a null pointer means success.
asio::awaitable<void> writeFrame(std::shared_ptr<FrameSocket> fs, Bytes frame,
                                 std::shared_ptr<ResultChannel> result) {
  std::exception_ptr failure;
  try {
    co_await fs->SendFrame(std::move(frame));
  } catch (...) {
    failure = std::current_exception();
  }
  result->try_send(boost::system::error_code{}, failure);
}

}  // namespace

std::array<std::uint8_t, 12> generateIV(std::uint32_t counter) {
  std::array<std::uint8_t, 12> iv{};
  // Counter 258 is 0x0102, which sets iv[10] to 1 and iv[11] to 2.
  iv[8] = static_cast<std::uint8_t>(counter >> 24);
  iv[9] = static_cast<std::uint8_t>(counter >> 16);
  iv[10] = static_cast<std::uint8_t>(counter >> 8);
  iv[11] = static_cast<std::uint8_t>(counter);
  return iv;
}

// writeLock_ is built from fs_, so fs_ has to stay declared ahead of it in the class. The consumer
// is not started here, because it needs a shared_ptr to the finished object.
NoiseSocket::NoiseSocket(std::shared_ptr<FrameSocket> fs, util::gcmutil::AEAD writeKey,
                         util::gcmutil::AEAD readKey, FrameHandler frameHandler)
    : fs_(std::move(fs)),
      onFrame_(std::move(frameHandler)),
      writeKey_(std::move(writeKey)),
      readKey_(std::move(readKey)),
      writeLock_(fs_->executor()),
      stopConsumer_(std::make_shared<asio::cancellation_signal>()) {}

std::shared_ptr<NoiseSocket> newNoiseSocket(std::shared_ptr<FrameSocket> fs,
                                            util::gcmutil::AEAD writeKey,
                                            util::gcmutil::AEAD readKey,
                                            NoiseSocket::FrameHandler frameHandler,
                                            NoiseSocket::DisconnectHandler disconnectHandler) {
  auto ns = std::make_shared<NoiseSocket>(fs, std::move(writeKey), std::move(readKey),
                                          std::move(frameHandler));
  // Held weakly: the noise socket owns the frame socket, not the other way.
  std::weak_ptr<NoiseSocket> weak = ns;
  fs->SetOnDisconnect([weak, disconnectHandler](const Context& ctx, bool remote) {
    if (auto live = weak.lock(); live && disconnectHandler) disconnectHandler(ctx, live, remote);
  });
  // The consumer holds a strong pointer, so the noise socket lives until its loop ends, even if
  // the caller lets go of it.
  util::spawnLogged(fs->executor(), NoiseSocket::consumeFrames(ns, fs->context(), fs->Frames),
                    fs->log(), "Reading noise frames");
  return ns;
}

asio::awaitable<void> NoiseSocket::consumeFrames(std::shared_ptr<NoiseSocket> self, Context ctx,
                                                 std::shared_ptr<FrameChannel> frames) {
  if (!frames) co_return;
  // The frame socket closes the queue when its context ends.
  while (!self->consumerStopped_ && !ctx.cancelled()) {
    // The slot lets Stop wake a receive that is still waiting, and as_tuple delivers that as an
    // error code instead of an exception.
    auto token = asio::bind_cancellation_slot(self->stopConsumer_->slot(),
                                              asio::as_tuple(asio::use_awaitable));
    auto [ec, frame] = co_await frames->async_receive(std::move(token));
    // Stop may have run between the arrival of a frame and this resumption; such a frame is
    // dropped.
    if (ec || self->consumerStopped_) co_return;
    // Waiting for the handler keeps frames in order and readCounter_ free of concurrent use, but a
    // slow handler holds up the next frame.
    co_await self->receiveEncryptedFrame(ctx, std::move(frame));
  }
}

asio::awaitable<void> NoiseSocket::receiveEncryptedFrame(const Context& ctx, Bytes ciphertext) {
  const auto iv = generateIV(readCounter_);
  // The counter moves on even for a frame that fails, as the sender's did.
  ++readCounter_;
  std::exception_ptr failure;
  try {
    // Opens within the same buffer, so from here on ciphertext holds the plaintext that goes to
    // the handler.
    readKey_.OpenInPlace(iv, ciphertext, {});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fs_->log()->Warnf("Failed to decrypt frame: %v", failure);
    co_return;
  }
  if (onFrame_) co_await onFrame_(ctx, std::move(ciphertext));
}

asio::awaitable<void> NoiseSocket::SendFrame(Context ctx, Bytes plaintext) {
  // Keeps the object alive across the suspensions below.
  auto self = shared_from_this();
  co_await writeLock_.lock();
  AsyncLock::Guard guard(writeLock_);
  // Checked after the wait for the lock, so a caller whose context ended in the queue uses up no
  // nonce.
  ctx.check();

  // GCM must never see a nonce twice under one key. No real connection
  // sends 2^32 frames, so refusing from then on is enough.
  if (writeCounterSpent_) throw ErrNonceSpent;
  const auto iv = generateIV(writeCounter_);
  Bytes ciphertext = writeKey_.Seal(iv, plaintext, {});
  // The value 0xffffffff is still used once; the increment then wraps to 0 and sets the flag.
  if (++writeCounter_ == 0) writeCounterSpent_ = true;

  // The write runs on its own so that a caller whose context ends is let go
  // while the frame may still be going out; the result slots hold both
  // outcomes so neither side ever blocks.
  auto result = std::make_shared<ResultChannel>(fs_->executor(), 2);
  util::spawnLogged(fs_->executor(), writeFrame(fs_, std::move(ciphertext), result), fs_->log(),
                    "Writing a noise frame");
  std::weak_ptr<ResultChannel> weakResult = result;
  DoneWatch watch(ctx, fs_->executor(), [weakResult](std::exception_ptr error) {
    if (auto live = weakResult.lock()) live->try_send(boost::system::error_code{}, error);
  });
  // The first outcome wins, be it the end of the write or of the context. The nonce is spent in
  // both cases.
  auto [ec, failure] = co_await result->async_receive(asio::as_tuple(asio::use_awaitable));
  if (failure) std::rethrow_exception(failure);
}

void NoiseSocket::Stop(bool closeSocket) {
  if (destroyed_.exchange(true)) return;
  auto self = shared_from_this();
  // The flag and the signal are touched on the executor, not on the thread that calls Stop; the
  // captured pointer keeps the object alive until then.
  asio::post(fs_->executor(), [self] {
    self->consumerStopped_ = true;
    self->stopConsumer_->emit(asio::cancellation_type::terminal);
  });
  // Cleared before Close, so that a close asked for here is not reported as a disconnect.
  fs_->SetOnDisconnect(nullptr);
  if (closeSocket) fs_->Close(1000);
}

}  // namespace velmora::socket
