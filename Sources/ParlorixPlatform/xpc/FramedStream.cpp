/*
 * Reads and writes whole messages on a socket. read collects a header and then its body, while
 * send only queues an encoded frame and starts drain if no writer is running. writing_ and broken_
 * link send, drain and flush and have no lock, so these must not run at the same time on different
 * threads.
 */
#include "ParlorixPlatform/xpc/FramedStream.hpp"

#include "ParlorixPlatform/async/Spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

namespace parlorix::platform::xpc {

namespace asio = boost::asio;

// Uses new directly because the constructor is private and std::make_shared could not reach it.
std::shared_ptr<FramedStream> FramedStream::make(Socket socket, std::size_t limit) {
  return std::shared_ptr<FramedStream>(new FramedStream(std::move(socket), limit));
}

FramedStream::FramedStream(Socket socket, std::size_t limit)
    : socket_(std::move(socket)), limit_(limit), idle_(socket_.get_executor()) {}

asio::awaitable<std::optional<ServiceMessage>> FramedStream::read() {
  std::array<std::uint8_t, frameHeaderSize> header{};
  boost::system::error_code error;
  std::size_t got = co_await asio::async_read(socket_, asio::buffer(header),
                                              asio::redirect_error(asio::use_awaitable, error));
  // Only an end before the first header byte is a normal close; after 1 to 3 bytes it is thrown as
  // an error.
  if (error == asio::error::eof && got == 0) co_return std::nullopt;
  if (error) throw boost::system::system_error(error);
  // Refused before allocating: the length is the peer's word, not ours.
  const std::size_t length = frameLength(header, limit_);
  // Even within the limit the body grows only as its bytes arrive, so a
  // peer that announces a large frame and then stalls or dies costs no more
  // memory than it actually sent.
  constexpr std::size_t piece = std::size_t{1} << 20;
  Bytes body;
  // A body of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB. A length of 0 skips the loop and is
  // refused by decodeFrameBody.
  while (body.size() < length) {
    const std::size_t have = body.size();
    body.resize(have + std::min(piece, length - have));
    co_await asio::async_read(socket_, asio::buffer(body.data() + have, body.size() - have),
                              asio::use_awaitable);
  }
  co_return decodeFrameBody(body);
}

void FramedStream::send(const ServiceMessage& message) {
  // Encoding comes before the broken_ test, so a message beyond the limit throws even on a broken
  // stream.
  Bytes frame = encodeFrame(message, limit_);
  if (broken_) return;
  queue_.push_back(std::move(frame));
  // A running drain will reach the new frame by itself; a second one would mix its bytes into the
  // frame being written.
  if (writing_) return;
  writing_ = true;
  spawnLogged(
      socket_.get_executor(), [self = shared_from_this()] { return self->drain(); }, "service",
      "Writing to the other end of a service connection failed");
}

asio::awaitable<void> FramedStream::drain() {
  while (!queue_.empty() && !broken_) {
    boost::system::error_code error;
    co_await asio::async_write(socket_, asio::buffer(queue_.front()),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      broken_ = true;
      break;
    }
    // Removed only after the write has finished, since the buffer points into this frame. Frames
    // that send appends meanwhile do not move it, as a deque keeps its elements in place when
    // growing at the end.
    queue_.pop_front();
  }
  // Frames left after a failure are discarded, and waiters are woken in either case so that flush
  // does not hang on a broken stream.
  if (broken_) queue_.clear();
  writing_ = false;
  idle_.cancel();
}

asio::awaitable<void> FramedStream::flush() {
  // Keeps the stream alive while this coroutine is suspended.
  auto self = shared_from_this();
  while (writing_) {
    // The timer is never meant to expire; drain ends the wait by cancelling it, and the loop then
    // tests writing_ again.
    idle_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code woken;
    co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
}

// Errors are ignored, so closing a socket that is already disconnected or closed does not throw.
void FramedStream::close() {
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace parlorix::platform::xpc
