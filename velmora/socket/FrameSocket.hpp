// One websocket connection to the chat server carrying length-prefixed
// frames. Websocket message boundaries mean nothing to the protocol: a
// message may hold several frames or a piece of one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/socket/Constants.hpp"
#include "velmora/socket/FrameReader.hpp"
#include "velmora/socket/WebSocket.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::socket {

// Whole incoming frames, handed over one at a time (capacity 0: the read
// pump waits until the consumer takes each frame).
using FrameChannel = boost::asio::experimental::channel<void(boost::system::error_code, Bytes)>;

class FrameSocket : public std::enable_shared_from_this<FrameSocket> {
 public:
  using DisconnectCallback = std::function<void(const Context&, bool remote)>;

  // All of the socket's tasks run on executor (the client's strand).
  FrameSocket(boost::asio::any_io_executor executor, util::log::LoggerPtr log);

  std::string URL;
  HeaderMap HTTPHeaders;
  std::shared_ptr<WebSocketDialer> HTTPClient;
  std::shared_ptr<FrameChannel> Frames;
  // Goes out in front of the first frame only.
  Bytes Header;

  void SetOnDisconnect(DisconnectCallback callback);

  boost::asio::awaitable<void> Connect(Context ctx);
  boost::asio::awaitable<void> SendFrame(Bytes data);
  // code <= 0 drops the connection at once and reports a remote close; a
  // positive code sends a websocket close with it.
  void Close(int code);
  bool IsConnected() const { return conn_.load() != nullptr; }

  // Lives from Connect until Close; every write and the frame consumer use it.
  Context context() const;
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const util::log::LoggerPtr& log() const { return log_; }

 private:
  static boost::asio::awaitable<void> readPump(std::shared_ptr<FrameSocket> self,
                                               std::shared_ptr<WebSocketConn> conn, Context ctx);
  // False once nobody can take frames any more.
  boost::asio::awaitable<bool> processData(Bytes message);
  boost::asio::awaitable<bool> frameComplete(Bytes frame);

  boost::asio::any_io_executor executor_;
  util::log::LoggerPtr log_;

  mutable std::mutex lock_;
  Context parentCtx_;
  Context cancelCtx_;
  Context::Canceller cancel_;
  CancelRegistration closeFramesOnCancel_;
  DisconnectCallback onDisconnect_;
  bool connecting_ = false;
  std::optional<int> closeWhileDialing_;
  std::atomic<std::shared_ptr<WebSocketConn>> conn_;
  std::atomic<bool> closed_{false};

  // Touched only by the read pump.
  FrameReader reader_;
};

}  // namespace velmora::socket
