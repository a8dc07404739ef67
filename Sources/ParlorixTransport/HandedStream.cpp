#include "ParlorixTransport/HandedStream.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <utility>

namespace parlorix {

std::optional<HandedStream> HandedStream::adopt(const boost::asio::any_io_executor& executor,
                                                Handoff::OwnStream stream, bool forWriting) {
  if (stream.fd < 0) return std::nullopt;
  int waited = stream.fd;
  if (stream.socket) {
    // Level-triggered inside the set, so the set reads as ready for as long
    // as the socket is, however the reactor watches the set. A written one
    // starts unwatched.
    waited = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wanted{};
    wanted.events = forWriting ? 0 : EPOLLIN;
    wanted.data.fd = stream.fd;
    if (waited < 0 || ::epoll_ctl(waited, EPOLL_CTL_ADD, stream.fd, &wanted) != 0) {
      if (waited >= 0) ::close(waited);
      ::close(stream.fd);
      return std::nullopt;
    }
  }
  boost::asio::posix::stream_descriptor waiter(executor);
  boost::system::error_code ec;
  waiter.assign(waited, ec);
  if (ec) {
    ::close(waited);
    if (waited != stream.fd) ::close(stream.fd);
    return std::nullopt;
  }
  return HandedStream(std::move(waiter), stream.fd, stream.socket, forWriting);
}

HandedStream::HandedStream(HandedStream&& other) noexcept
    : waiter_(std::move(other.waiter_)),
      fd_(std::exchange(other.fd_, -1)),
      socket_(other.socket_),
      forWriting_(other.forWriting_) {}

HandedStream::~HandedStream() {
  close();
}

void HandedStream::watchWrites(bool on) {
  if (!socket_ || !forWriting_ || !waiter_.is_open()) return;
  epoll_event wanted{};
  wanted.events = on ? EPOLLOUT : 0;
  wanted.data.fd = fd_;
  // It was added when adopted, so only a closed set refuses, and a closed
  // set is never waited on.
  (void)::epoll_ctl(waiter_.native_handle(), EPOLL_CTL_MOD, fd_, &wanted);
}

void HandedStream::close() {
  boost::system::error_code ec;
  waiter_.close(ec);
  // A pipe's descriptor was the waiter's own.
  if (socket_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace parlorix
