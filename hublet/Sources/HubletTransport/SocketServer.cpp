/*
 * Listens on a Unix socket, gives each client an id and passes openings, lines and closings to the
 * handlers and to the event streams. start() binds the path and arms a wait, acceptAll() turns
 * waiting clients into connections, and their callbacks feed emit(). All state belongs to one
 * strand: calls that return something wait for it through onStrand(), while send, broadcast and
 * close are queued through later(). A server starts once and cannot be started after stop().
 */
#include "HubletTransport/SocketServer.hpp"

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Text.hpp"
#include "HubletTransport/TransportError.hpp"
#include "HubletTransport/UnixSocket.hpp"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

namespace hublet {

namespace asio = boost::asio;
using Kind = TransportError::Kind;

std::shared_ptr<SocketServer> SocketServer::make(asio::any_io_executor executor,
                                                 std::optional<Handlers> handlers,
                                                 std::int64_t maxLineBytes,
                                                 std::int64_t maxQueuedBytes) {
  return std::make_shared<SocketServer>(std::move(executor), std::move(handlers), maxLineBytes,
                                        maxQueuedBytes);
}

SocketServer::SocketServer(asio::any_io_executor executor, std::optional<Handlers> handlers,
                           std::int64_t maxLineBytes, std::int64_t maxQueuedBytes)
    : strand_(asio::make_strand(std::move(executor))),
      handlers_(std::move(handlers)),
      maxLineBytes_(maxLineBytes),
      maxQueuedBytes_(maxQueuedBytes) {}

// The posted work can run after the object is destroyed, so everything it needs is moved or copied
// out and it does not capture this. The accept descriptor becomes a shared_ptr because a lambda
// that captures a unique_ptr by copy would not compile.
SocketServer::~SocketServer() {
  // The connections' callbacks no longer reach this server, so their ends go
  // unreported; the work itself still belongs on the strand.
  auto connections = std::move(connections_);
  std::shared_ptr<asio::posix::stream_descriptor> accept(std::move(acceptSource_));
  auto path = listenPath_;
  auto streams = std::move(streams_);
  asio::post(strand_, [connections, accept, path, streams] {
    if (accept) {
      boost::system::error_code ignored;
      accept->close(ignored);
    }
    for (auto& [id, connection] : connections)
      connection->close();
    if (path) ::unlink(path->c_str());
    for (auto& weak : streams) {
      if (auto stream = weak.lock()) stream->finish();
    }
  });
}

// Runs work on the strand and waits for its result; an exception travels through the future to the
// caller, which is how start() can throw. On the strand it runs directly, since waiting there
// would block the strand on itself. From elsewhere, another thread has to be running the executor.
template <class Work>
auto SocketServer::onStrand(Work work) -> decltype(work()) {
  if (strand_.running_in_this_thread()) return work();
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  asio::post(strand_, [&task] { task(); });
  return result.get();
}

// Queues work without waiting and keeps the server alive until it has run. On the strand the work
// runs at once, so a handler's send() takes effect before it returns.
template <class Work>
void SocketServer::later(Work work) {
  if (strand_.running_in_this_thread()) return work();
  asio::post(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { work(); });
}

void SocketServer::start(const std::string& path) {
  onStrand([&] {
    // listenPath_ is set only after listen() has succeeded, so a start that failed earlier may be
    // tried again.
    if (listenPath_ || stopped_)
      throw TransportError(Kind::state, "a socket server starts once: make another");
    // Has to come before bind(), which fails on an existing file even when no server is behind it.
    clearTheWay(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
      throw TransportError(Kind::system,
                           std::string("could not create a socket: ") + std::strerror(errno));
    }
    UnixSocket::closeOnExec(fd);
    auto bound = UnixSocket::withAddress(
        path, [fd](const sockaddr* address, socklen_t size) { return ::bind(fd, address, size); });
    if (!bound) {
      ::close(fd);
      throw TransportError(Kind::pathTooLong, "socket path is too long to bind (" +
                                                  std::to_string(path.size()) +
                                                  " bytes, and sun_path holds 103): " + path);
    }
    if (*bound != 0) {
      int error = errno;
      ::close(fd);
      // The path was free a moment ago, so EADDRINUSE here means that something else has taken it
      // since.
      throw TransportError(error == EADDRINUSE ? Kind::alreadyListening : Kind::system,
                           "could not bind " + path + ": " + std::strerror(error));
    }
    ::chmod(path.c_str(), 0600);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Clients are refused until this call, so the mode is already 0600 when the first one gets in.
    // The descriptor is non-blocking by now as well, which lets the loop in acceptAll() end when
    // nobody is waiting.
    if (::listen(fd, 128) != 0) {
      int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw TransportError(Kind::system,
                           "could not listen on " + path + ": " + std::strerror(error));
    }
    acceptSource_ = std::make_unique<asio::posix::stream_descriptor>(strand_, fd);
    listenPath_ = path;
    Diagnostics::say([&] { return "listening at " + path; });
    awaitClients();
  });
}

// Returns only when the path is free or held a socket that refused a connection, which is removed.
// A live server or an ordinary file makes it throw, and the file is left in place.
void SocketServer::clearTheWay(const std::string& path) {
  switch (UnixSocket::probe(path)) {
    case UnixSocket::Probe::absent:
      return;
    case UnixSocket::Probe::refused:
      Diagnostics::say([&] { return "clearing a stale socket at " + path; });
      ::unlink(path.c_str());
      return;
    case UnixSocket::Probe::listening:
      throw TransportError(Kind::alreadyListening,
                           "another server is already listening at " + path);
    case UnixSocket::Probe::notASocket:
      throw TransportError(
          Kind::occupied,
          path + " exists and is not a socket, so it is not this server's to remove");
  }
}

void SocketServer::awaitClients() {
  std::weak_ptr<SocketServer> weak = weak_from_this();
  acceptSource_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [weak](const boost::system::error_code& error) {
                              auto self = weak.lock();
                              // An aborted wait means that the accept descriptor was closed. After
                              // other errors accept4() is still tried and reports for itself.
                              if (!self || error == asio::error::operation_aborted) return;
                              self->acceptAll();
                            });
}

void SocketServer::acceptAll() {
  // Checked on every turn because emit() below runs handlers on the strand, and one that calls
  // stop() has reset acceptSource_ by the time it returns.
  while (!stopped_ && acceptSource_) {
    int fd = ::accept4(acceptSource_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Usually EAGAIN, meaning that nobody else is waiting. Other errors also end this round, and
      // the wait is armed again below.
      break;
    }
    // Built in two steps: GCC 12 warns falsely about "c" + std::to_string(...).
    std::string id = "c";
    // Ids run "c1", "c2" and so on, and are not used again after a client leaves, so a late send()
    // cannot reach a newer client.
    id += std::to_string(++nextID_);
    std::weak_ptr<SocketServer> weak = weak_from_this();
    auto connection = LineConnection::make(
        fd, id, strand_, maxLineBytes_, maxQueuedBytes_,
        [weak, id](std::string line) {
          if (auto self = weak.lock()) self->emit(SocketEvent::lineFrom(id, std::move(line)));
        },
        [weak, id](LineConnection::End) {
          auto self = weak.lock();
          // Only the callback that really removes the entry reports the closing, so a client
          // closes at most once, and not at all after shutDown() has emptied the map.
          if (self && self->connections_.erase(id) > 0) self->emit(SocketEvent::closed(id));
        });
    // The order matters: the connection is in the map before "opened" goes out, so a handler can
    // send to it at once, and it starts reading only afterwards, so "opened" comes before its
    // first line.
    connections_[id] = connection;
    Diagnostics::say([&] {
      return "accept " + id + " fd=" + std::to_string(fd) + " (" +
             std::to_string(connections_.size()) + " live)";
    });
    emit(SocketEvent::opened(id));
    connection->start();
  }
  if (!stopped_ && acceptSource_) awaitClients();
}

void SocketServer::emit(const SocketEvent& event) {
  if (handlers_) {
    switch (event.kind) {
      case SocketEvent::Kind::opened:
        if (handlers_->opened) handlers_->opened(event.client);
        break;
      case SocketEvent::Kind::line:
        if (handlers_->line) handlers_->line(event.client, event.line);
        break;
      case SocketEvent::Kind::closed:
        if (handlers_->closed) handlers_->closed(event.client);
        break;
    }
  }
  // Streams are held weakly, so a reader unsubscribes by dropping its pointer; the dead entries
  // are cleared out while the event is passed to the others.
  std::erase_if(streams_, [&](const auto& weak) {
    auto stream = weak.lock();
    if (!stream) return true;
    stream->push(event);
    return false;
  });
}

void SocketServer::stop() {
  onStrand([this] { shutDown(); });
}

void SocketServer::shutDown() {
  // A second stop() finds the flag set and does nothing.
  if (stopped_) return;
  stopped_ = true;
  if (acceptSource_) {
    boost::system::error_code ignored;
    acceptSource_->close(ignored);
    acceptSource_.reset();
  }
  // The loop walks a copy because a connection's end callback erases its entry from connections_.
  auto snapshot = connections_;
  for (auto& [id, connection] : snapshot)
    connection->close();
  connections_.clear();
  if (listenPath_) {
    ::unlink(listenPath_->c_str());
    Diagnostics::say([&] { return "stopped listening at " + *listenPath_; });
    listenPath_.reset();
  }
  for (auto& weak : streams_) {
    if (auto stream = weak.lock()) stream->finish();
  }
  streams_.clear();
}

std::optional<std::string> SocketServer::path() {
  return onStrand([this] { return listenPath_; });
}

std::size_t SocketServer::connectionCount() {
  return onStrand([this] { return connections_.size(); });
}

// The caller gets the only strong pointer to the stream. After a stop it receives one that is
// already finished, so it does not wait for events that cannot come.
SocketServer::Events SocketServer::events() {
  return onStrand([this] {
    auto stream = std::make_shared<parlorix::EventQueue<SocketEvent>>();
    if (stopped_) {
      stream->finish();
    } else {
      streams_.push_back(stream);
    }
    return stream;
  });
}

void SocketServer::send(const std::string& client, const std::string& line) {
  // Client and line are captured by value, since the work may run after the caller's strings are
  // gone.
  later([this, client, line] {
    auto found = connections_.find(client);
    if (found == connections_.end()) {
      Diagnostics::say([&] {
        return "send to " + client + ": no such connection (" + prefixCharacters(line, 60) + ")";
      });
      return;
    }
    found->second->write(line);
  });
}

void SocketServer::broadcast(const std::string& line) {
  later([this, line] {
    // A write may end its connection and so remove it from the map; the copy keeps the iteration
    // valid and the connections alive.
    auto snapshot = connections_;
    for (auto& [id, connection] : snapshot)
      connection->write(line);
  });
}

void SocketServer::close(const std::string& client) {
  later([this, client] {
    auto found = connections_.find(client);
    if (found != connections_.end()) {
      // This copy keeps the connection alive through close(), even if the end callback removes the
      // map's own pointer meanwhile. The entry is left for that callback to erase, so that the
      // closing is reported.
      auto connection = found->second;
      connection->close();
    }
  });
}

}  // namespace hublet
