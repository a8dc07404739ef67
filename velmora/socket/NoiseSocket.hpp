// The encrypted channel over one frame socket that the handshake leaves
// behind: every frame sealed with AES-256-GCM, one key and one nonce counter
// per direction.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/socket/AsyncLock.hpp"
#include "velmora/socket/FrameSocket.hpp"
#include "velmora/util/gcmutil/GCM.hpp"

namespace velmora::socket {

// 8 zero bytes, then the counter big-endian.
std::array<std::uint8_t, 12> generateIV(std::uint32_t counter);

class NoiseSocket : public std::enable_shared_from_this<NoiseSocket> {
 public:
  using FrameHandler = std::function<boost::asio::awaitable<void>(Context, Bytes)>;
  using DisconnectHandler =
      std::function<void(const Context&, std::shared_ptr<NoiseSocket>, bool remote)>;

  NoiseSocket(std::shared_ptr<FrameSocket> fs, util::gcmutil::AEAD writeKey,
              util::gcmutil::AEAD readKey, FrameHandler frameHandler);

  boost::asio::awaitable<void> SendFrame(Context ctx, Bytes plaintext);
  void Stop(bool closeSocket);
  bool IsConnected() const { return fs_->IsConnected(); }

  const std::shared_ptr<FrameSocket>& frameSocket() const { return fs_; }

 private:
  friend std::shared_ptr<NoiseSocket> newNoiseSocket(std::shared_ptr<FrameSocket>,
                                                     util::gcmutil::AEAD, util::gcmutil::AEAD,
                                                     FrameHandler, DisconnectHandler);
  friend struct NoiseSocketTestAccess;
  static boost::asio::awaitable<void> consumeFrames(std::shared_ptr<NoiseSocket> self, Context ctx,
                                                    std::shared_ptr<FrameChannel> frames);
  boost::asio::awaitable<void> receiveEncryptedFrame(const Context& ctx, Bytes ciphertext);

  std::shared_ptr<FrameSocket> fs_;
  FrameHandler onFrame_;
  util::gcmutil::AEAD writeKey_;
  util::gcmutil::AEAD readKey_;
  std::uint32_t writeCounter_ = 0;
  std::uint32_t readCounter_ = 0;
  // Set once the write counter has used up all 2^32 values: a further frame
  // would reuse a nonce under the same key.
  bool writeCounterSpent_ = false;
  AsyncLock writeLock_;
  std::atomic<bool> destroyed_{false};
  std::shared_ptr<boost::asio::cancellation_signal> stopConsumer_;
  bool consumerStopped_ = false;
};

// Takes over a frame socket whose handshake has finished and starts the frame
// consumer. The disconnect handler hears of the frame socket closing until
// Stop.
std::shared_ptr<NoiseSocket> newNoiseSocket(std::shared_ptr<FrameSocket> fs,
                                            util::gcmutil::AEAD writeKey,
                                            util::gcmutil::AEAD readKey,
                                            NoiseSocket::FrameHandler frameHandler,
                                            NoiseSocket::DisconnectHandler disconnectHandler);

}  // namespace velmora::socket
