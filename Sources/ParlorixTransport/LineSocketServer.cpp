#include "ParlorixTransport/LineSocketServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"
#include "ParlorixTransport/HandedStream.hpp"
#include "ParlorixTransport/Handoff.hpp"
#include "ParlorixTransport/Handshake.hpp"
#include "ParlorixTransport/LineFramer.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/PeerCheck.hpp"
#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using Stream = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto tupled = asio::as_tuple(asio::use_awaitable);

const std::string overBudget =
    "Parlorix closed the connection: the AI apps connected to it held more than it keeps at "
    "once, waiting to be handled or read, this one the most. Restart the MCP client.";

std::string systemError(int error) {
  return std::strerror(error);
}

// Whether the peer closed both directions (closed its end or died), not
// only its sending side: then nothing it could still receive.
bool peerGone(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, 0) < 0 || (entry.revents & (POLLHUP | POLLERR)) != 0;
}

void closeEach(std::vector<int>& fds) {
  for (int fd : fds)
    ::close(fd);
  fds.clear();
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which by default
// ends the process; only a failed write must come of it.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
  });
}

// The memory a line waiting to be written takes: its buffer as allocated,
// not its length.
std::size_t memoryOf(const std::string& line) {
  return sizeof(std::string) + line.capacity() + 1;
}

// A task that fails ends alone; its neighbours and the server go on.
// Everything in it belongs to its strand, except `listed` and `counted`.
struct Client {
  Client(ClientID id, Stream::socket socket, const Strand& strand)
      : id(id),
        strand(strand),
        socket(std::move(socket)),
        firstLineTimer(strand),
        stallTimer(strand),
        roomTimer(strand, Clock::time_point::max()),
        readBuffer(65536) {}
  ~Client() { closeEach(passed); }

  ClientID id;
  // Where its reading, writing and handlers run.
  const Strand strand;
  Stream::socket socket;
  LineFramer inbound;
  // Lines waiting to be written, each without its LF, as they were handed
  // over (never copied into one growing buffer); the first `sent` bytes of
  // the first one and its LF are written already.
  std::deque<std::string> outbound;
  std::size_t sent = 0;
  // The bytes still to write, LFs included, and the memory of the lines.
  std::size_t outboundBytes = 0;
  std::size_t outboundMemory = 0;
  // The owner is done with it: closed once everything waiting is written.
  bool finishing = false;
  // A line has been handed on; until then the first-line timer runs.
  bool spoke = false;
  asio::steady_timer firstLineTimer;
  // A wait for writability is pending.
  bool writer = false;
  bool watching = false;
  Clock::time_point lastProgress = Clock::now();
  asio::steady_timer stallTimer;
  // Lines handed on and not yet released, and their bytes.
  std::size_t heldLines = 0;
  std::size_t heldBytes = 0;
  // This client's part of the server's holding: its held bytes, the memory
  // of its framer, which may be more than the bytes waiting there, and that
  // of its lines waiting to be written. Under the server's lock.
  std::size_t counted = 0;
  // In the server's table; cleared under its lock when it leaves it, so that
  // any strand sees at once that it is closed or being closed.
  std::atomic<bool> listed = false;
  // Never expires: release() cancels it to wake a reader waiting for room.
  asio::steady_timer roomTimer;
  std::vector<char> readBuffer;

  // The welcome offered a handoff: the next line may ask for one.
  bool offered = false;
  // Descriptors that came with the bytes read, kept until the request they
  // belong to is complete.
  std::vector<int> passed;
  bool passedPair = false;
  // The app's input and output once handed over, each on a description of
  // the server's own or, for a socket, used only with MSG_DONTWAIT and never
  // waited on itself (HandedStream): no flag another process changes makes
  // them block, and none of theirs is changed here.
  std::optional<HandedStream> input;
  std::optional<HandedStream> output;
  // Bytes of the app's input still to come over the socket, before any
  // from the input descriptor.
  std::size_t socketInput = 0;
  // The input descriptor ended; what is left in the framer is its last line.
  bool inputEnded = false;
  // The descriptor whose last read left room in the buffer: it was emptied
  // then, so its next read waits for it first instead of a read that would
  // only find it empty. The wait re-arms it with the reactor, which reports
  // it at once if bytes came meanwhile. Both streams read are a socket or a
  // pipe (the handoff takes nothing else), which the reactor watches.
  int drained = -1;

  std::size_t waiting() const { return outboundBytes; }
  void discardOutput() {
    std::deque<std::string>().swap(outbound);
    sent = 0;
    outboundBytes = 0;
    outboundMemory = 0;
  }
  bool readsSocket() const { return !input || socketInput > 0; }
  int outputFD() { return output ? output->fd() : socket.native_handle(); }
  void closeAll() {
    boost::system::error_code ec;
    socket.close(ec);
    if (input) input->close();
    if (output) output->close();
    closeEach(passed);
  }
};

}  // namespace

struct LineSocketServer::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor executor, PeerPolicy policy, Handlers handlers,
        std::size_t maxOutbound, Clock::duration stallLimit, Options options)
      : strand(asio::make_strand(executor)),
        checks(std::make_shared<PeerCheck>(std::move(policy), 2)),
        handlers(std::move(handlers)),
        maxOutbound(maxOutbound),
        stallLimit(stallLimit),
        options(std::move(options)),
        pauseTimer(strand) {}

  Strand strand;
  std::shared_ptr<PeerCheck> checks;
  Handlers handlers;
  std::size_t maxOutbound;
  Clock::duration stallLimit;
  Options options;

  // The table of clients, their holding and each one's part of it, shared
  // by the clients' strands and the server's.
  mutable std::mutex lock;

  std::optional<Stream::acceptor> acceptor;
  int listener = -1;
  bool acceptPaused = false;
  asio::steady_timer pauseTimer;
  // Tells a listening session's accept loop apart from a later one's.
  std::uint64_t generation = 0;
  std::unordered_map<ClientID, std::shared_ptr<Client>> clients;
  std::uint64_t nextSerial = 1;
  // Connections whose program is being checked beside the strand, each
  // with the time it may take.
  struct Checking {
    int fd;
    Peer peer;
    std::unique_ptr<asio::steady_timer> timer;
  };
  std::unordered_map<std::uint64_t, Checking> checking;
  std::uint64_t nextCheck = 0;
  // Every client's counted bytes together, and the most they have been.
  LineSocketServer::Holding holding;

  mutable std::mutex pathLock;
  std::optional<std::string> path;
  // stop() counts itself here at once and the strand counts the stops it
  // has carried out: in between, no handler is called.
  std::atomic<std::uint64_t> stopsAsked = 0;
  std::atomic<std::uint64_t> stopsDone = 0;
  bool quiet() const { return stopsAsked.load() != stopsDone.load(); }

  template <class F>
  auto onStrand(F f) -> decltype(f()) {
    if (strand.running_in_this_thread()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(strand, [&task] { task(); });
    return result.get();
  }

  bool registered(const std::shared_ptr<Client>& client) const { return client->listed; }
  std::shared_ptr<Client> find(ClientID id) const {
    std::lock_guard guard(lock);
    auto it = clients.find(id);
    return it == clients.end() ? nullptr : it->second;
  }
  std::size_t clientTotal() const {
    std::lock_guard guard(lock);
    return clients.size();
  }

  void start(const std::string& at);
  void stop();
  // The strand's part of stop(), the `asked`th.
  void closeAll(std::uint64_t asked);
  // Each task takes its own reference to the state as a parameter, so the
  // state outlives the task from its creation on.
  asio::awaitable<void> acceptLoop(std::shared_ptr<State> self, std::uint64_t session);
  bool acceptAll();
  // The check of a connection came back, or its time ran out (none).
  void checked(std::uint64_t serial, std::optional<PeerCheck::Result> result);
  void decide(int fd, const Peer& peer, const PeerCheck::Result& result);
  void refuse(int fd, const ParlorixError& error);
  // Refuses a connection because the most there may be are open.
  void refuseFull(int fd);
  void admit(int fd, const Peer& peer);
  asio::awaitable<void> readLoop(std::shared_ptr<State> self, std::shared_ptr<Client> client);
  // One read of the client's input, wherever it comes from now: the bytes,
  // or an error (eof at the end).
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readSome(
      std::shared_ptr<Client> client);
  // Takes the line as a handoff request of an offered client: true when it
  // was one (taken or declined) or the client was dropped for it.
  bool takeHandoff(const std::shared_ptr<Client>& client, const std::string& line);
  // Ends the client's session when its helper's socket shows anything.
  asio::awaitable<void> watchHelper(std::shared_ptr<State> self, std::shared_ptr<Client> client);
  // One line straight to the helper's socket, for the handoff's own lines.
  bool tell(Client& client, const std::string& line);
  void offer(const std::shared_ptr<Client>& client, std::string welcome);
  void queue(const std::shared_ptr<Client>& client, std::string line);
  void finish(const std::shared_ptr<Client>& client);
  void flush(const std::shared_ptr<Client>& client);
  // Writes what the output takes now, without waiting whatever its flags:
  // bytes written, or -1 with errno set.
  ssize_t writeNow(Client& client);
  // The first `n` bytes waiting are written.
  void written(Client& client, std::size_t n);
  asio::awaitable<void> awaitWritable(std::shared_ptr<State> self, std::shared_ptr<Client> client);
  asio::awaitable<void> watchStall(std::shared_ptr<State> self, std::shared_ptr<Client> client);
  // Takes the client out of the table and closes it, on its strand.
  void drop(const std::shared_ptr<Client>& client, bool notify);
  // Takes the client out of the table with its part of the holding: false
  // when it was out already. Under the lock.
  bool unlist(Client& client);
  // Closes a client taken out of the table, on its strand: `farewell` goes
  // to a helper that handed over its streams.
  void close(const std::shared_ptr<Client>& client, bool notify,
             std::optional<std::string> farewell = std::nullopt);
  void release(const std::shared_ptr<Client>& client, std::size_t bytes);
  // Brings the client's part of the holding up to date.
  void recount(Client& client) {
    const std::size_t now = client.heldBytes + client.inbound.footprint() + client.outboundMemory;
    std::lock_guard guard(lock);
    if (!client.listed) return;
    holding.now = holding.now - client.counted + now;
    client.counted = now;
    holding.peak = std::max(holding.peak, holding.now);
  }
  // Closes the clients holding the most until `incoming` more bytes for the
  // client fit the shared budget, and counts them for it until its next
  // recount; false when the client itself was closed.
  bool makeRoom(const std::shared_ptr<Client>& client, std::size_t incoming);
  bool full(const Client& client) const {
    return client.heldLines >= options.heldLines || client.heldBytes >= options.heldBytes;
  }
  void log(std::string line) {
    if (handlers.log) handlers.log(std::move(line));
  }
};

void LineSocketServer::State::start(const std::string& at) {
  // The listening socket is made here, on the caller's thread, so that its
  // failures reach the caller; the strand only takes it over. Nothing here
  // touches the strand's state.
  std::lock_guard guard(pathLock);
  if (path) throw SocketError("The server is already listening at " + *path + ".");
  if (LineSocketClient::isLive(at))
    throw SocketError("Another Engine is already listening at " + at + ".");
  sockaddr_un address = LineSocketServer::address(at);

  // Nobody answered there, so a socket file is a stale one. Anything else
  // stays, and bind fails on it.
  struct stat st {};
  if (::lstat(at.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(at.c_str());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketError("socket: " + systemError(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    throw SocketError("bind " + at + ": " + systemError(error));
  }
  ::chmod(at.c_str(), 0600);
  if (::listen(fd, 16) != 0) {
    int error = errno;
    ::close(fd);
    throw SocketError("listen: " + systemError(error));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  boost::system::error_code ec;
  Stream::acceptor listening(strand);
  listening.assign(Stream(), fd, ec);
  if (ec) {
    ::close(fd);
    throw SocketError("listen: " + ec.message());
  }
  path = at;
  asio::post(strand, [self = shared_from_this(), fd, listening = std::move(listening)]() mutable {
    self->acceptor.emplace(std::move(listening));
    self->listener = fd;
    spawnLogged(self->strand, self->acceptLoop(self, ++self->generation), "socket",
                "The bridge socket stopped accepting");
  });
}

asio::awaitable<void> LineSocketServer::State::acceptLoop(
    [[maybe_unused]] std::shared_ptr<State> self, std::uint64_t session) {
  for (;;) {
    if (generation != session || !acceptor) co_return;
    auto [ec] = co_await acceptor->async_wait(Stream::acceptor::wait_read, tupled);
    if (generation != session || !acceptor) co_return;
    if (!ec && acceptAll()) continue;
    // Out of descriptors, say: taking no connection for a moment lets some
    // close instead of spinning on the same failure.
    acceptPaused = true;
    pauseTimer.expires_after(options.acceptPause);
    co_await pauseTimer.async_wait(tupled);
    if (generation != session) co_return;
    acceptPaused = false;
  }
}

// True when nothing more is waiting or the strand's other work is to go
// first, false when accepting must pause.
bool LineSocketServer::State::acceptAll() {
  // One at a time, the next after the strand's other work: a program that
  // connects again and again must not keep the strand from the connections
  // it admitted (with eight a turn, two knocking programs made a helper's
  // round trip 8 times slower; with one, about twice).
  constexpr int acceptedPerTurn = 1;
  for (int taken = 0; taken < acceptedPerTurn; ++taken) {
    if (listener < 0) return true;
    int fd = options.accepting ? options.accepting(listener)
                               : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
      ::close(fd);
      continue;
    }
    Peer peer{static_cast<std::uint32_t>(cred.uid), static_cast<std::int32_t>(cred.pid),
              std::nullopt};
    if (auto token = platform::ProcessToken::capture(peer.pid, peer.uid))
      peer.auditToken = token->encoded();

    // A program's files are read beside the strand, so that a large or
    // slow one delays nobody else's connection.
    if (auto known = checks->quick(peer)) {
      decide(fd, peer, *known);
      continue;
    }
    if (clientTotal() + checking.size() >= options.maxClients) {
      refuseFull(fd);
      continue;
    }
    const std::uint64_t serial = nextCheck++;
    auto timer = std::make_unique<asio::steady_timer>(strand, options.checkPatience);
    timer->async_wait([self = shared_from_this(), serial](const boost::system::error_code& ec) {
      if (!ec) self->checked(serial, std::nullopt);
    });
    checking.emplace(serial, Checking{fd, peer, std::move(timer)});
    checks->run(peer, [weak = weak_from_this(), strand = strand, serial](PeerCheck::Result result) {
      asio::post(strand, [weak, serial, result = std::move(result)]() mutable {
        if (auto self = weak.lock()) self->checked(serial, std::move(result));
      });
    });
  }
  return true;
}

void LineSocketServer::State::checked(std::uint64_t serial,
                                      std::optional<PeerCheck::Result> result) {
  auto it = checking.find(serial);
  if (it == checking.end()) return;
  const int fd = it->second.fd;
  const Peer peer = it->second.peer;
  it->second.timer->cancel();
  checking.erase(it);
  if (quiet()) {
    ::close(fd);
    return;
  }
  if (!result) {
    log("Refused a bridge connection from process " + std::to_string(peer.pid) +
        ": its program could not be checked within " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(options.checkPatience).count()) +
        " seconds.");
    refuse(fd, ParlorixError(ErrorCode::peer,
                             "The Engine could not check this helper's signature in time.",
                             "Restart the MCP client; if it persists, reinstall Parlorix."));
    return;
  }
  decide(fd, peer, *result);
}

void LineSocketServer::State::decide(int fd, const Peer& peer, const PeerCheck::Result& result) {
  const PeerPolicy::Verdict& verdict = result.verdict;
  switch (verdict.kind) {
    case PeerPolicy::Verdict::Kind::refused: {
      const std::string why = PeerPolicy::refusal(verdict.status);
      // Said once for each program as it is on disk: one that knocks again
      // and again is refused from the kept verdict without a word.
      if (!result.kept)
        log("Refused the helper " +
            (result.executable.empty()
                 ? std::string("of process ") + std::to_string(peer.pid)
                 : result.executable + " (process " + std::to_string(peer.pid) + ")") +
            ": " + why + ".");
      refuse(fd,
             ParlorixError(ErrorCode::peer, "The Engine does not accept this helper: " + why + ".",
                           "Restart the MCP client; if it persists, reinstall Parlorix."));
      break;
    }
    case PeerPolicy::Verdict::Kind::otherUser:
      ::close(fd);
      break;
    case PeerPolicy::Verdict::Kind::allowed:
    case PeerPolicy::Verdict::Kind::allowedRunning:
      if (clientTotal() >= options.maxClients) {
        refuseFull(fd);
        break;
      }
      admit(fd, peer);
      break;
  }
}

void LineSocketServer::State::refuseFull(int fd) {
  log("Refused a bridge connection: " + std::to_string(clientTotal() + checking.size()) +
      " are open already, the most there may be.");
  refuse(fd, ParlorixError(ErrorCode::unavailable,
                           "Parlorix is already serving " + std::to_string(options.maxClients) +
                               " connections, the most it takes at once.",
                           "Close an AI app or agent that is connected, then restart the MCP "
                           "client."));
}

void LineSocketServer::State::refuse(int fd, const ParlorixError& error) {
  const std::string line = Handshake::refused(error) + "\n";
  // One try: what the socket does not take at once is lost.
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  // Closed a moment later so that the line can still be read.
  auto timer = std::make_shared<asio::steady_timer>(strand, options.refusedCloseDelay);
  timer->async_wait([timer, fd](const boost::system::error_code&) { ::close(fd); });
}

void LineSocketServer::State::admit(int fd, const Peer& peer) {
  // The server is stopping: the connection came too late.
  if (quiet()) {
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ClientID id{fd, nextSerial++};
  std::optional<Strand> placed;
  if (handlers.place) placed = handlers.place(id);
  if (!placed) placed = strand;
  Stream::socket socket(*placed);
  boost::system::error_code ec;
  socket.assign(Stream(), fd, ec);
  if (ec) {
    ::close(fd);
    // Whoever placed it hears that it is gone after all.
    if (handlers.place && handlers.closed) handlers.closed(id);
    return;
  }
  auto client = std::make_shared<Client>(id, std::move(socket), *placed);
  {
    std::lock_guard guard(lock);
    clients.emplace(id, client);
    client->listed = true;
  }
  asio::dispatch(client->strand, [self = shared_from_this(), client, peer] {
    if (!self->registered(client)) return;
    // A connection that says nothing would hold its place for good: one of
    // the most there may be, which are what an agent starting later needs.
    client->firstLineTimer.expires_after(self->options.firstLinePatience);
    client->firstLineTimer.async_wait(
        [self, weak = std::weak_ptr<Client>(client)](const boost::system::error_code& ec) {
          auto client = weak.lock();
          if (ec || !client || !self->registered(client) || client->spoke) return;
          self->log("Closed " + client->id.description() +
                    ": it sent no line in time after connecting.");
          self->drop(client, true);
        });
    if (!self->quiet() && self->handlers.opened) self->handlers.opened(client->id, peer);
    // Reading starts only now, so opened comes before any line.
    if (self->registered(client))
      spawnLogged(client->strand, self->readLoop(self, client), "socket",
                  "A bridge connection's reader failed");
  });
}

asio::awaitable<void> LineSocketServer::State::readLoop(
    [[maybe_unused]] std::shared_ptr<State> self, std::shared_ptr<Client> client) {
  for (;;) {
    // Lines are handed on only while the client has room; the rest wait in
    // the framer, and nothing more is read until its lines are handled.
    for (;;) {
      while (full(*client) && !client->finishing) {
        client->roomTimer.expires_at(Clock::time_point::max());
        co_await client->roomTimer.async_wait(tupled);
        if (!registered(client)) co_return;
      }
      if (client->finishing) co_return;
      auto line = client->inbound.next();
      if (!line) break;
      if (!client->spoke) {
        client->spoke = true;
        client->firstLineTimer.cancel();
      }
      if (client->offered) {
        client->offered = false;
        if (takeHandoff(client, *line)) {
          if (!registered(client)) co_return;
          continue;
        }
      }
      client->heldLines += 1;
      client->heldBytes += line->size();
      if (quiet()) co_return;
      if (handlers.line) handlers.line(client->id, std::move(*line));
      if (!registered(client)) co_return;
    }
    recount(*client);
    // Only the start of a line waits in the framer now. Counted without the
    // complete lines, so a line of exactly maxLine bytes passes; the budget
    // counts what is held too.
    const std::size_t waiting = client->inbound.pending();
    if (waiting > LineSocketServer::maxLine) {
      log("Closed " + client->id.description() + ": a line of more than " +
          std::to_string(LineSocketServer::maxLine) + " bytes.");
      // A helper that handed over its input has no line of its own to
      // measure, so it hears why from here.
      if (client->input) tell(*client, Handoff::ended(Handoff::tooLong(LineSocketServer::maxLine)));
      drop(client, true);
      co_return;
    }
    if (waiting + client->heldBytes > options.budget) {
      log("Closed " + client->id.description() + ": more than " + std::to_string(options.budget) +
          " bytes waiting to be handled.");
      drop(client, true);
      co_return;
    }

    if (client->inputEnded) {
      // Bytes left without an LF at the end of the app's input come as one
      // last line, as the helper hands them on when it relays.
      if (waiting > 0) {
        client->inbound.append("\n");
        continue;
      }
      if (handlers.ended && !peerGone(client->outputFD())) {
        handlers.ended(client->id);
      } else {
        drop(client, true);
      }
      co_return;
    }

    auto [ec, n] = co_await readSome(client);
    if (!registered(client)) co_return;
    if (quiet() || client->finishing) co_return;
    if (client->input && !client->readsSocket() && (ec == asio::error::eof || (!ec && n == 0))) {
      client->inputEnded = true;
      continue;
    }
    if ((ec == asio::error::eof || (!ec && n == 0)) && !client->input && handlers.ended &&
        !peerGone(client->socket.native_handle())) {
      // The peer only closed its sending side: what it sent is still
      // answered. A peer that closed both sides gets nothing more, so its
      // requests are dropped as before.
      handlers.ended(client->id);
      co_return;
    }
    if (ec || n == 0) {
      drop(client, true);
      co_return;
    }
    // Room is made for a framer's growth before it grows.
    const std::size_t grown = client->inbound.allocationFor(n);
    if (!makeRoom(client, grown > 0 ? grown - client->inbound.footprint() : 0)) co_return;
    client->inbound.append(std::string_view(client->readBuffer.data(), n));
    recount(*client);
  }
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>>
LineSocketServer::State::readSome(std::shared_ptr<Client> client) {
  if (!client->readsSocket()) {
    bool waited = false;
    for (;;) {
      const int fd = client->input->fd();
      if (client->drained == fd) {
        client->drained = -1;
        auto [ec] = co_await client->input->asyncWait(tupled);
        if (ec || !registered(client)) co_return std::tuple(ec, std::size_t{0});
        waited = true;
      }
      char* buffer = client->readBuffer.data();
      const std::size_t size = client->readBuffer.size();
      const ssize_t n = client->input->socket() ? ::recv(fd, buffer, size, MSG_DONTWAIT)
                                                : ::read(fd, buffer, size);
      if (n > 0) {
        if (static_cast<std::size_t>(n) < size) client->drained = fd;
        if (!waited) co_await asio::post(client->strand, asio::use_awaitable);
        co_return std::tuple(boost::system::error_code(), static_cast<std::size_t>(n));
      }
      if (n == 0) co_return std::tuple(boost::system::error_code(asio::error::eof), std::size_t{0});
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        co_return std::tuple(boost::system::error_code(errno, boost::system::system_category()),
                             std::size_t{0});
      auto [ec] = co_await client->input->asyncWait(tupled);
      if (ec || !registered(client)) co_return std::tuple(ec, std::size_t{0});
      waited = true;
    }
  }
  // The socket is always read with room for descriptors: a read issued
  // before a welcome offers the handoff may be the one that meets them, and
  // read without room, the kernel would drop them.
  bool waited = false;
  for (;;) {
    const int fd = client->socket.native_handle();
    if (client->drained == fd) {
      client->drained = -1;
      auto [ec] = co_await client->socket.async_wait(Stream::socket::wait_read, tupled);
      if (ec || !registered(client)) co_return std::tuple(ec, std::size_t{0});
      waited = true;
    }
    Handoff::Received got =
        Handoff::receive(fd, client->readBuffer.data(), client->readBuffer.size());
    if (!got.passed.empty()) {
      // Only the first bytes after an offering welcome may carry them, and
      // only once.
      if (!client->offered || client->input || !client->passed.empty() ||
          client->inbound.pending() != 0) {
        closeEach(got.passed);
        log("Closed " + client->id.description() + ": it sent descriptors it was not asked for.");
        drop(client, true);
        co_return std::tuple(boost::system::error_code(asio::error::operation_aborted),
                             std::size_t{0});
      }
      client->passed = std::move(got.passed);
      client->passedPair = got.pair;
    }
    if (got.bytes > 0) {
      auto n = static_cast<std::size_t>(got.bytes);
      if (n < client->readBuffer.size()) client->drained = fd;
      if (client->input) {
        // Past the bytes the request announced the helper sends nothing.
        if (n > client->socketInput) {
          log("Closed " + client->id.description() + ": it sent more after handing over.");
          drop(client, true);
          co_return std::tuple(boost::system::error_code(asio::error::operation_aborted),
                               std::size_t{0});
        }
        client->socketInput -= n;
        if (client->socketInput == 0)
          spawnLogged(client->strand, watchHelper(shared_from_this(), client), "socket",
                      "A bridge connection's helper watch failed");
      }
      // The strand's other work goes first, as after any completed read: a
      // connection that always has bytes waiting must not keep it.
      if (!waited) co_await asio::post(client->strand, asio::use_awaitable);
      co_return std::tuple(boost::system::error_code(), n);
    }
    if (got.bytes == 0)
      co_return std::tuple(boost::system::error_code(asio::error::eof), std::size_t{0});
    if (got.error == EINTR) continue;
    if (got.error != EAGAIN && got.error != EWOULDBLOCK)
      co_return std::tuple(boost::system::error_code(got.error, boost::system::system_category()),
                           std::size_t{0});
    auto [ec] = co_await client->socket.async_wait(Stream::socket::wait_read, tupled);
    if (ec) co_return std::tuple(ec, std::size_t{0});
    if (!registered(client)) co_return std::tuple(ec, std::size_t{0});
    waited = true;
  }
}

bool LineSocketServer::State::takeHandoff(const std::shared_ptr<Client>& client,
                                          const std::string& line) {
  Client& c = *client;
  std::optional<std::size_t> pending = Handoff::requested(line);
  if (!pending) {
    if (c.passed.empty()) return false;
    closeEach(c.passed);
    log("Closed " + c.id.description() +
        ": it sent descriptors with a line that asks for nothing.");
    drop(client, true);
    return true;
  }
  // Bytes that came with the request count among those it announced.
  const std::size_t early = c.inbound.pending();
  bool taken = c.passedPair && early <= *pending && Handoff::transferable(c.passed[0], c.passed[1]);
  if (taken) {
    // Neither flag nor mode of the descriptors that came is touched: they
    // are the app's too.
    const Handoff::OwnStream in = Handoff::own(c.passed[0], false);
    const Handoff::OwnStream out = Handoff::own(c.passed[1], true);
    c.passed.clear();
    // Whichever stream a descriptor took is closed with it.
    std::optional<HandedStream> input = HandedStream::adopt(c.strand, in, false);
    std::optional<HandedStream> output = HandedStream::adopt(c.strand, out, true);
    if (input && output) {
      ignoreBrokenPipes();
      c.input.emplace(std::move(*input));
      c.output.emplace(std::move(*output));
      c.socketInput = *pending - early;
    } else {
      taken = false;
    }
  }
  if (!taken) {
    closeEach(c.passed);
    queue(client, Handoff::answer(false));
    return true;
  }
  if (!tell(c, Handoff::answer(true))) {
    drop(client, true);
    return true;
  }
  // Output still waiting was the socket's.
  c.discardOutput();
  recount(c);
  if (c.socketInput == 0)
    spawnLogged(client->strand, watchHelper(shared_from_this(), client), "socket",
                "A bridge connection's helper watch failed");
  return true;
}

asio::awaitable<void> LineSocketServer::State::watchHelper(
    [[maybe_unused]] std::shared_ptr<State> self, std::shared_ptr<Client> client) {
  // The helper sends nothing once its input is read from here: whatever
  // the socket shows (its end, an error, a stray byte), the session is over,
  // even while the app's descriptors stay open.
  for (;;) {
    auto [ec] = co_await client->socket.async_wait(Stream::socket::wait_read, tupled);
    if (!registered(client)) co_return;
    if (ec) break;
    // A readiness may be one the reads before the handoff already took
    // (the reactor's edge for bytes they read at once): only what the
    // socket really shows ends the session.
    char byte;
    const ssize_t n = ::recv(client->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    break;
  }
  drop(client, true);
}

bool LineSocketServer::State::tell(Client& client, const std::string& line) {
  const std::string bytes = line + "\n";
  // The helper reads it at once and the socket holds nothing else for it,
  // so one try takes it or the helper is gone.
  ssize_t n;
  do {
    n = ::send(client.socket.native_handle(), bytes.data(), bytes.size(),
               MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

void LineSocketServer::State::offer(const std::shared_ptr<Client>& client, std::string welcome) {
  // Before the welcome leaves, so that the request it allows finds the
  // client ready for it.
  client->offered = true;
  queue(client, std::move(welcome));
}

bool LineSocketServer::State::makeRoom(const std::shared_ptr<Client>& client,
                                       std::size_t incoming) {
  for (;;) {
    std::shared_ptr<Client> largest = client;
    std::size_t most = 0;
    {
      std::lock_guard guard(lock);
      if (!client->listed) return false;
      if (holding.now + incoming <= options.sharedBudget) {
        // Taken at once, so that another client's strand cannot take the
        // same room before this one's recount.
        client->counted += incoming;
        holding.now += incoming;
        holding.peak = std::max(holding.peak, holding.now);
        return true;
      }
      most = client->counted + incoming;
      for (const auto& [id, other] : clients)
        if (other->counted > most) {
          largest = other;
          most = other->counted;
        }
      // Out of the table and its holding at once, so that the room is
      // there now even where its own strand closes it a moment later.
      unlist(*largest);
    }
    log("Closed " + largest->id.description() + ": the bridge connections together would hold " +
        "more than " + std::to_string(options.sharedBudget) +
        " bytes waiting to be handled or written, this one the most (" + std::to_string(most) +
        ").");
    // A helper that handed over its streams hears why, for the app.
    auto closing = [self = shared_from_this(), largest] {
      self->close(largest, true, Handoff::ended(overBudget));
    };
    if (largest->strand.running_in_this_thread())
      closing();
    else
      asio::post(largest->strand, std::move(closing));
    if (largest == client) return false;
  }
}

void LineSocketServer::State::release(const std::shared_ptr<Client>& client, std::size_t bytes) {
  Client& c = *client;
  const bool wasFull = full(c);
  c.heldLines -= std::min<std::size_t>(c.heldLines, 1);
  c.heldBytes -= std::min(c.heldBytes, bytes);
  recount(c);
  if (wasFull && !full(c)) c.roomTimer.cancel();
}

void LineSocketServer::State::queue(const std::shared_ptr<Client>& client, std::string line) {
  Client& c = *client;
  // The stall clock starts with the first line waiting.
  if (c.waiting() == 0) c.lastProgress = Clock::now();
  if (c.waiting() + line.size() + 1 > maxOutbound) {
    log("Closed " + c.id.description() + ": more than " + std::to_string(maxOutbound) +
        " bytes waiting to be written to it.");
    drop(client, true);
    return;
  }
  const std::size_t memory = memoryOf(line);
  if (!makeRoom(client, memory)) return;
  c.outboundBytes += line.size() + 1;
  c.outboundMemory += memory;
  c.outbound.push_back(std::move(line));
  recount(c);
  flush(client);
}

void LineSocketServer::State::finish(const std::shared_ptr<Client>& client) {
  Client& c = *client;
  c.finishing = true;
  // A reader waiting for room wakes and ends.
  c.roomTimer.cancel();
  if (c.waiting() == 0) drop(client, true);
}

ssize_t LineSocketServer::State::writeNow(Client& c) {
  static char lf = '\n';
  // Many answers in one call, each line and its LF as they wait.
  std::array<iovec, 64> parts{};
  std::size_t count = 0;
  std::size_t skip = c.sent;
  for (std::string& line : c.outbound) {
    if (count + 2 > parts.size()) break;
    if (skip < line.size()) parts[count++] = {line.data() + skip, line.size() - skip};
    parts[count++] = {&lf, 1};
    skip = 0;
  }
  const int fd = c.outputFD();
  // Never a plain write(2) to a socket: the flags of its description are
  // not the server's alone once it was handed over.
  if (!c.output || c.output->socket()) {
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return ::writev(fd, parts.data(), static_cast<int>(count));
}

void LineSocketServer::State::written(Client& c, std::size_t n) {
  c.outboundBytes -= n;
  while (n > 0) {
    const std::string& front = c.outbound.front();
    const std::size_t rest = front.size() + 1 - c.sent;
    if (n < rest) {
      c.sent += n;
      return;
    }
    n -= rest;
    c.outboundMemory -= memoryOf(front);
    c.outbound.pop_front();
    c.sent = 0;
  }
}

void LineSocketServer::State::flush(const std::shared_ptr<Client>& client) {
  Client& c = *client;
  bool progressed = false;
  while (c.waiting() > 0) {
    const ssize_t n = writeNow(c);
    if (n > 0) {
      written(c, static_cast<std::size_t>(n));
      progressed = true;
      c.lastProgress = Clock::now();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      drop(client, true);
      return;
    }
  }
  if (progressed) recount(c);
  if (c.waiting() == 0) {
    if (c.finishing) drop(client, true);
    // A wait that is still pending ends by itself at the next writability
    // and finds nothing to do.
    return;
  }
  if (c.writer) return;
  c.writer = true;
  spawnLogged(c.strand, awaitWritable(shared_from_this(), client), "socket",
              "A bridge connection's writer failed");
  if (!c.watching) {
    c.watching = true;
    spawnLogged(c.strand, watchStall(shared_from_this(), client), "socket",
                "A bridge connection's stall watch failed");
  }
}

asio::awaitable<void> LineSocketServer::State::awaitWritable(
    [[maybe_unused]] std::shared_ptr<State> self, std::shared_ptr<Client> client) {
  boost::system::error_code ec;
  if (client->output) {
    client->output->watchWrites(true);
    std::tie(ec) = co_await client->output->asyncWait(tupled);
    client->output->watchWrites(false);
  } else {
    std::tie(ec) = co_await client->socket.async_wait(Stream::socket::wait_write, tupled);
  }
  client->writer = false;
  if (ec || !registered(client)) co_return;
  flush(client);
}

asio::awaitable<void> LineSocketServer::State::watchStall(
    [[maybe_unused]] std::shared_ptr<State> self, std::shared_ptr<Client> client) {
  for (;;) {
    client->stallTimer.expires_at(client->lastProgress + stallLimit);
    co_await client->stallTimer.async_wait(tupled);
    if (!registered(client)) co_return;
    if (client->waiting() == 0) {
      client->watching = false;
      co_return;
    }
    if (Clock::now() >= client->lastProgress + stallLimit) {
      drop(client, true);
      co_return;
    }
  }
}

void LineSocketServer::State::drop(const std::shared_ptr<Client>& client, bool notify) {
  bool out = false;
  {
    std::lock_guard guard(lock);
    out = unlist(*client);
  }
  if (out) close(client, notify);
}

bool LineSocketServer::State::unlist(Client& client) {
  if (!client.listed) return false;
  client.listed = false;
  clients.erase(client.id);
  holding.now -= client.counted;
  client.counted = 0;
  return true;
}

void LineSocketServer::State::close(const std::shared_ptr<Client>& client, bool notify,
                                    std::optional<std::string> farewell) {
  if (farewell && client->input) tell(*client, *farewell);
  // Its reader may wake only later; the memory it no longer counts goes
  // now, before the room made for another connection is taken.
  client->inbound = LineFramer();
  client->discardOutput();
  client->closeAll();
  client->stallTimer.cancel();
  client->roomTimer.cancel();
  client->firstLineTimer.cancel();
  if (notify && !quiet() && handlers.closed) handlers.closed(client->id);
}

void LineSocketServer::State::stop() {
  // The socket file goes at once and no handler is called from here on; the
  // strand closes the listener and the connections when it next runs, so
  // that no thread waits for it (a pool thread waiting for another strand
  // could hold that strand's turn in its own queue).
  {
    std::lock_guard guard(pathLock);
    if (path) ::unlink(path->c_str());
    path.reset();
  }
  const std::uint64_t asked = ++stopsAsked;
  asio::post(strand, [self = shared_from_this(), asked] { self->closeAll(asked); });
}

void LineSocketServer::State::closeAll(std::uint64_t asked) {
  ++generation;
  acceptPaused = false;
  pauseTimer.cancel();
  if (acceptor) {
    boost::system::error_code ec;
    acceptor->close(ec);
    acceptor.reset();
  }
  listener = -1;
  for (auto& [serial, pending] : checking) {
    pending.timer->cancel();
    ::close(pending.fd);
  }
  checking.clear();
  std::unordered_map<ClientID, std::shared_ptr<Client>> closing;
  {
    std::lock_guard guard(lock);
    closing = std::move(clients);
    clients.clear();
    for (auto& [id, client] : closing) {
      client->listed = false;
      client->counted = 0;
    }
    holding.now = 0;
  }
  // Each on its own strand; here at once where that is this one.
  for (auto& entry : closing)
    asio::dispatch(entry.second->strand, [self = shared_from_this(), client = entry.second] {
      self->close(client, false);
    });
  // Only now: until its strand closes it a client is no longer listed, so
  // nothing of it reaches a handler in between.
  stopsDone = asked;
}

namespace {

Clock::duration seconds(double value) {
  if (std::isnan(value) || value < 0) value = 0;
  value = std::min(value, 1e9);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

LineSocketServer::LineSocketServer(boost::asio::any_io_executor executor, PeerPolicy policy,
                                   Handlers handlers, std::size_t maxOutbound, double stallLimit,
                                   Options options)
    : state_(std::make_shared<State>(std::move(executor), std::move(policy), std::move(handlers),
                                     maxOutbound, seconds(stallLimit), std::move(options))) {}

LineSocketServer::LineSocketServer(boost::asio::any_io_executor executor, PeerPolicy policy,
                                   Handlers handlers, std::size_t maxOutbound, double stallLimit)
    : LineSocketServer(std::move(executor), std::move(policy), std::move(handlers), maxOutbound,
                       stallLimit, Options()) {}

LineSocketServer::~LineSocketServer() = default;

void LineSocketServer::start(const std::string& path) {
  state_->start(path);
}

namespace {

// Runs the work on the client's strand, while the client is still there
// then. The work that ends a line's handling runs at once when it comes
// from that strand itself (a handler answering the line it was handed):
// its order among the client's work is the order it was asked in either
// way, and passing through the strand's queue cost a turn of the scheduler
// and a poll of the reactor per answer. From elsewhere it is deferred, so
// that the thread that made it goes on with it once its turn ends; the rest
// is posted.
template <class Work>
void onClient(const std::shared_ptr<LineSocketServer::State>& state, ClientID id, bool deferred,
              Work work) {
  auto client = state->find(id);
  if (!client) return;
  if (deferred && client->strand.running_in_this_thread()) {
    if (state->registered(client)) work(*state, client);
    return;
  }
  auto run = [state, client, work = std::move(work)]() mutable {
    if (state->registered(client)) work(*state, client);
  };
  if (deferred)
    asio::defer(client->strand, std::move(run));
  else
    asio::post(client->strand, std::move(run));
}

}  // namespace

// An answer and a release end the work of a line: on the client's strand
// they are done at once, from elsewhere the thread that made them does them
// once its turn ends (deferred, not posted).
void LineSocketServer::send(ClientID client, std::string line) {
  onClient(state_, client, true, [line = std::move(line)](State& state, const auto& c) mutable {
    state.queue(c, std::move(line));
  });
}

void LineSocketServer::offerHandoff(ClientID client, std::string welcome) {
  onClient(state_, client, true,
           [welcome = std::move(welcome)](State& state, const auto& c) mutable {
             state.offer(c, std::move(welcome));
           });
}

void LineSocketServer::release(ClientID client, std::size_t bytes) {
  onClient(state_, client, true, [bytes](State& state, const auto& c) { state.release(c, bytes); });
}

bool LineSocketServer::holdsMore(ClientID client) const {
  auto found = state_->find(client);
  return found && found->inbound.pending() != 0;
}

void LineSocketServer::finish(ClientID client) {
  onClient(state_, client, false, [](State& state, const auto& c) { state.finish(c); });
}

void LineSocketServer::close(ClientID client) {
  onClient(state_, client, false, [](State& state, const auto& c) { state.drop(c, true); });
}

void LineSocketServer::stop() {
  state_->stop();
}

std::size_t LineSocketServer::clientCount() const {
  return state_->onStrand([&] { return state_->clientTotal(); });
}

LineSocketServer::Holding LineSocketServer::holding() const {
  return state_->onStrand([&] {
    std::lock_guard guard(state_->lock);
    return state_->holding;
  });
}

std::optional<std::string> LineSocketServer::path() const {
  std::lock_guard guard(state_->pathLock);
  return state_->path;
}

sockaddr_un LineSocketServer::address(const std::string& path) {
  sockaddr_un address{};
  if (path.size() > 103) throw SocketError("Socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace parlorix
