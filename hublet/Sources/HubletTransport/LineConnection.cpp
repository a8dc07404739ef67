/*
 * Moves lines both ways over one socket, using readiness waits instead of blocking calls. start
 * arms a read wait; each wake does one read, passes the bytes through inbox_, gives the finished
 * lines to onLine_ and arms the next wait. write appends to outbox_ and flush sends until the
 * kernel takes no more, then a write wait calls flush again. Endings go through close(End), whose
 * closed_ flag turns later calls into no-ops. The state has no lock, so calls must stay on the
 * strand.
 */
#include "HubletTransport/LineConnection.hpp"

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Text.hpp"
#include "HubletTransport/UnixSocket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hublet {

namespace asio = boost::asio;

const char* LineConnection::name(End reason) {
  switch (reason) {
    case End::endOfFile:
      return "endOfFile";
    case End::lineTooLong:
      return "lineTooLong";
    case End::notReading:
      return "notReading";
    case End::writeFailed:
      return "writeFailed";
    case End::closedHere:
      return "closedHere";
  }
  return "closedHere";
}

std::shared_ptr<LineConnection> LineConnection::make(int fd, std::string name, Strand strand,
                                                     std::int64_t maxLineBytes,
                                                     std::int64_t maxQueuedBytes,
                                                     std::function<void(std::string)> onLine,
                                                     std::function<void(End)> onClose) {
  return std::make_shared<LineConnection>(fd, std::move(name), std::move(strand), maxLineBytes,
                                          maxQueuedBytes, std::move(onLine), std::move(onClose));
}

LineConnection::LineConnection(int fd, std::string name, Strand strand, std::int64_t maxLineBytes,
                               std::int64_t maxQueuedBytes, std::function<void(std::string)> onLine,
                               std::function<void(End)> onClose)
    : socket_(strand),
      name_(std::move(name)),
      onLine_(std::move(onLine)),
      onClose_(std::move(onClose)),
      maxQueuedBytes_(maxQueuedBytes),
      inbox_(maxLineBytes) {
  // read and send must return EAGAIN rather than wait, or one slow peer would stall the thread
  // running the strand.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  UnixSocket::closeOnExec(fd);
  // Writes go out with MSG_NOSIGNAL: a peer that has gone fails the write
  // instead of raising SIGPIPE.
  socket_.assign(fd);
}

void LineConnection::start() {
  if (reading_ || closed_) return;
  reading_ = true;
  awaitReadable();
}

void LineConnection::awaitReadable() {
  std::weak_ptr<LineConnection> weak = weak_from_this();
  socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                     [weak](const boost::system::error_code& error) {
                       auto self = weak.lock();
                       // A wait that completed just before close is already queued and reports no
                       // error, so closed_ is tested as well as operation_aborted.
                       if (!self || self->closed_ || error == asio::error::operation_aborted)
                         return;
                       self->readAvailable();
                     });
}

void LineConnection::readAvailable() {
  char chunk[65536];
  ssize_t count = ::read(socket_.native_handle(), chunk, sizeof chunk);
  // Zero bytes means the peer has finished sending; an unfinished line still in inbox_ is not
  // delivered.
  if (count == 0) return close(End::endOfFile);
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return awaitReadable();
    return close(End::endOfFile);
  }
  auto self = shared_from_this();
  auto result = inbox_.append(std::string_view(chunk, static_cast<std::size_t>(count)));
  for (auto& line : result.lines) {
    // onLine_ may have closed the connection on the previous line; the rest of the batch is then
    // dropped.
    if (closed_) return;
    Diagnostics::say([&] { return "recv " + name_ + " " + prefixCharacters(line, 70); });
    onLine_(std::move(line));
  }
  if (closed_) return;
  if (result.overflowed) {
    Diagnostics::say([&] { return "close " + name_ + ": a line ran past the limit"; });
    return close(End::lineTooLong);
  }
  awaitReadable();
}

void LineConnection::write(const std::string& line) {
  if (closed_) return;
  outbox_ += line;
  if (line.empty() || line.back() != '\n') outbox_ += '\n';
  // Bytes before sent_ have gone out and do not count. With 900 unsent and a limit of 1000, a
  // 100-byte line plus its added line feed makes 1001 and ends the connection before flush is
  // tried.
  auto unsent = static_cast<std::int64_t>(outbox_.size() - sent_);
  if (unsent > maxQueuedBytes_) {
    Diagnostics::say([&] {
      return "close " + name_ + ": " + std::to_string(unsent) +
             " bytes queued and it is not reading";
    });
    return close(End::notReading);
  }
  flush();
}

void LineConnection::flush() {
  while (!closed_ && sent_ < outbox_.size()) {
    ssize_t written = ::send(socket_.native_handle(), outbox_.data() + sent_,
                             outbox_.size() - sent_, MSG_NOSIGNAL);
    if (written > 0) {
      sent_ += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The sent prefix is cut off only once it passes 1 MiB, since each erase shifts all the
      // remaining bytes.
      if (sent_ > 1048576) {
        outbox_.erase(0, sent_);
        sent_ = 0;
      }
      // One write wait at a time: further lines join outbox_ and go out when the pending wait
      // fires.
      if (!writing_) {
        writing_ = true;
        std::weak_ptr<LineConnection> weak = weak_from_this();
        socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                           [weak](const boost::system::error_code& error) {
                             auto self = weak.lock();
                             if (!self || error == asio::error::operation_aborted) return;
                             self->writing_ = false;
                             self->flush();
                           });
      }
      return;
    }
    return close(End::writeFailed);
  }
  if (closed_) return;
  outbox_.clear();
  if (outbox_.capacity() > 65536) outbox_.shrink_to_fit();
  sent_ = 0;
}

void LineConnection::close() {
  close(End::closedHere);
}

void LineConnection::close(End reason) {
  if (closed_) return;
  Diagnostics::say([&] { return "close " + name_ + " (" + name(reason) + ")"; });
  // Set before onClose_ runs, so a write or close made from that callback returns at once.
  closed_ = true;
  outbox_.clear();
  sent_ = 0;
  writing_ = false;
  boost::system::error_code ignored;
  // Cancels the waits (their handlers see operation_aborted) and closes the
  // descriptor once.
  socket_.close(ignored);
  // onClose_ may drop the owner's last reference; this one keeps the object alive until the
  // callback returns.
  auto self = shared_from_this();
  onClose_(reason);
}

}  // namespace hublet
