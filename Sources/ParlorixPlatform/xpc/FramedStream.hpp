// Frames over one end of a local stream socket, for both sides of a service
// connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>
#include <optional>

#include "ParlorixPlatform/xpc/Frame.hpp"

namespace parlorix::platform::xpc {

// Held by std::shared_ptr: the writer keeps the stream alive while frames
// are queued. Every member runs on the socket's executor, which must be a
// strand (or a single-threaded context): there is one reader and one writer.
class FramedStream : public std::enable_shared_from_this<FramedStream> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  static std::shared_ptr<FramedStream> make(Socket socket, std::size_t limit = maxFrameSize);

  // The next message, or nothing once the peer has closed its end between
  // frames. Throws FrameError for a frame that breaks the rules (the stream
  // is unusable after it) and boost::system::system_error for a failed read,
  // including an end of stream in the middle of a frame.
  boost::asio::awaitable<std::optional<ServiceMessage>> read();

  // Queues one message; messages go out whole and in the order queued. Throws
  // FrameError, before anything is queued, for a message beyond the limit.
  // After a write fails, later messages are dropped: the reader learns of the
  // broken stream.
  void send(const ServiceMessage& message);

  // Returns once every message queued so far has been written (or the
  // stream broke): for a service that is about to exit.
  boost::asio::awaitable<void> flush();

  // Closes the socket; a pending read ends with an error.
  void close();

  Socket::executor_type executor() { return socket_.get_executor(); }

 private:
  FramedStream(Socket socket, std::size_t limit);
  boost::asio::awaitable<void> drain();

  Socket socket_;
  std::size_t limit_;
  std::deque<Bytes> queue_;
  // Wakes flush() when the writer goes idle.
  boost::asio::steady_timer idle_;
  bool writing_ = false;
  bool broken_ = false;
};

}  // namespace parlorix::platform::xpc
