// One of the AI app's streams that the socket server took over, and the way
// the reactor waits for it. Used on the strand of the connection that holds
// it.
//
// A socket that came from the app shares its open file description, and so
// its O_NONBLOCK flag, with the app and whatever the app started; the
// reactor sets that flag on every descriptor it waits on, which would make
// another holder's blocking reads and writes fail with EAGAIN. So a socket is
// waited on through an epoll set of its own that holds it alone, and only
// that set is the reactor's; the socket is read and written with
// MSG_DONTWAIT. A pipe is a description of the server's own
// (Handoff::own) and is waited on directly.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <optional>
#include <utility>

#include "ParlorixTransport/Handoff.hpp"

namespace parlorix {

class HandedStream final {
 public:
  // Takes the stream (and closes it when it cannot be watched: nothing
  // then).
  static std::optional<HandedStream> adopt(const boost::asio::any_io_executor& executor,
                                           Handoff::OwnStream stream, bool forWriting);

  HandedStream(HandedStream&& other) noexcept;
  HandedStream& operator=(HandedStream&&) = delete;
  HandedStream(const HandedStream&) = delete;
  HandedStream& operator=(const HandedStream&) = delete;
  ~HandedStream();

  // What is read or written.
  int fd() const { return fd_; }
  bool socket() const { return socket_; }
  // Waits until the stream can be read (or written, for one written): for a
  // socket, until its set is readable, the only readiness an epoll set has.
  // A written socket must be watched meanwhile (watchWrites).
  template <class Token>
  auto asyncWait(Token&& token) {
    using Wait = boost::asio::posix::descriptor_base;
    return waiter_.async_wait(socket_ || !forWriting_ ? Wait::wait_read : Wait::wait_write,
                              std::forward<Token>(token));
  }
  // Whether the set of a written socket holds it: only while a write waits
  // for room, since the app's reading of every answer makes a watched
  // socket writable again and would wake the reactor for nothing. Nothing
  // for a pipe, which the reactor watches for writing only while it waits.
  void watchWrites(bool on);
  void close();

 private:
  HandedStream(boost::asio::posix::stream_descriptor waiter, int fd, bool socket, bool forWriting)
      : waiter_(std::move(waiter)), fd_(fd), socket_(socket), forWriting_(forWriting) {}

  boost::asio::posix::stream_descriptor waiter_;
  int fd_;
  bool socket_;
  bool forWriting_;
};

}  // namespace parlorix
