#include "ParlorixBridge/Bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <variant>

#include "HubletJSON/JSON.hpp"
#include "ParlorixBridge/InputLines.hpp"
#include "ParlorixTransport/Handoff.hpp"
#include "ParlorixTransport/Handshake.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {
namespace {

using hublet::JSON;

const std::string notRunning =
    "Parlorix is not running. Start Parlorix, then restart the MCP client.";
const std::string closedUnanswered =
    "Parlorix closed the connection without answering the helper. Make sure Parlorix runs as this "
    "user, then restart the MCP client.";
const std::string unexpectedAnswer =
    "Parlorix answered the helper with a line it does not understand. Reinstall Parlorix so that "
    "the helper matches the application.";

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The AI app may have given streams that are non-blocking (an older
      // application also made a handed-over output so), and the error
      // stream may be that same pipe.
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The id of a request that expects an answer: an object with a "method" and
// an "id", where an id of null counts. Notifications, responses and lines
// that are not JSON objects expect none.
std::optional<JSON> requestID(std::string_view line) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return std::nullopt;
  }
  const JSON* method = value["method"];
  const JSON* id = value["id"];
  if (!method || !method->stringValue() || !id) return std::nullopt;
  return *id;
}

// Nobody serves the socket when its file is missing or nothing listens on it.
std::string unreachable(const SocketError& error) {
  if (error.systemError() == ENOENT || error.systemError() == ECONNREFUSED) return notRunning;
  return "Parlorix cannot be reached (" + error.description() +
         "). Start Parlorix as this user, then restart the MCP client.";
}

// The fallback socket folder under /tmp can be made by any user before
// Parlorix starts, so whoever listens there must be this user's own process
// before it hears the app's name or any request.
bool servedByThisUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::getuid();
}

std::string foreignSocket(const std::string& path) {
  return "The socket at " + path +
         " belongs to another user's program, not to Parlorix. Start Parlorix as this user, then "
         "restart the MCP client.";
}

std::string refusal(const Handshake::Refused& refused) {
  if (refused.error.empty() && refused.hint.empty())
    return "Parlorix refused the helper (" +
           (refused.code.empty() ? "no reason given" : refused.code) + ").";
  if (refused.hint.empty()) return refused.error;
  if (refused.error.empty()) return refused.hint;
  return refused.error + " " + refused.hint;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Once the application reads and writes the app's streams, the helper keeps
// no copy of them: the application's close is then what the app sees, and
// nothing here can touch a stream that is no longer the helper's.
void letGo(int fd) {
  int empty = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (empty < 0) return;
  ::dup2(empty, fd);
  ::close(empty);
}

// Both ends of a pipe whose one byte ends the wait for the app's input.
struct WakePipe {
  int read = -1;
  int write = -1;
  WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
  ~WakePipe() {
    ::close(read);
    ::close(write);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void wake() const { (void)!::write(write, "!", 1); }
};

}  // namespace

Bridge::Bridge(int input, int output, int error, Options options)
    : input_(input), output_(output), error_(error), options_(std::move(options)) {}

int Bridge::run() {
  // Only the first request can be answered here: later ones went to the
  // engine, which answers them.
  std::optional<JSON> pending;
  auto fail = [&](const std::string& message) {
    if (pending) {
      JSON answer =
          JSON::object({{"jsonrpc", "2.0"},
                        {"id", *pending},
                        {"error", JSON::object({{"code", errorCode}, {"message", message}})}});
      writeAll(output_, answer.stringified(0) + "\n");
    }
    writeAll(error_, message + "\n");
    return 1;
  };

  try {
    InputLines input(input_, options_.maxLine);
    InputLines::Next first = input.next(-1);
    if (first.status == InputLines::Status::end) return 0;
    if (first.status == InputLines::Status::tooLong)
      return fail(Handoff::tooLong(options_.maxLine));
    const std::string request = std::move(first.line);
    pending = requestID(request);

    std::unique_ptr<LineSocketClient> socket;
    try {
      socket = std::make_unique<LineSocketClient>(options_.socket);
    } catch (const SocketError& error) {
      return fail(unreachable(error));
    }
    if (!servedByThisUser(socket->fd())) return fail(foreignSocket(options_.socket));

    std::string client = Handshake::clientName(request).value_or("unknown client");
    // Streams of other kinds (a terminal, a file) are relayed: the
    // application takes only what it can wait on without blocking.
    const bool canHandOver = Handoff::transferable(input_, output_);
    std::string hello = Handshake::hello(options_.version, client, std::nullopt);
    if (!socket->send(canHandOver ? Handoff::offering(hello) : hello))
      return fail(closedUnanswered);
    // The engine's next line within the limit; nothing after fail() when it
    // closed or stayed silent.
    std::optional<std::string> failure;
    auto awaitLine = [&]() -> std::optional<std::string> {
      auto asked = std::chrono::steady_clock::now();
      std::optional<std::string> line = socket->readLine(options_.handshakeLimit);
      if (line) return line;
      std::chrono::duration<double> waited = std::chrono::steady_clock::now() - asked;
      failure = waited.count() < options_.handshakeLimit
                    ? closedUnanswered
                    : "Parlorix did not answer the helper within " +
                          hublet::JS::string(options_.handshakeLimit) +
                          " seconds. Restart Parlorix, then restart the MCP client.";
      return std::nullopt;
    };
    std::optional<std::string> answer = awaitLine();
    if (!answer) return fail(*failure);
    std::optional<Handshake::Message> message = Handshake::parse(*answer);
    if (!message || std::holds_alternative<Handshake::Hello>(*message))
      return fail(unexpectedAnswer);
    if (auto* refused = std::get_if<Handshake::Refused>(&*message)) return fail(refusal(*refused));

    // Welcome: from here on the engine answers the first request.
    pending.reset();
    bool requestSent = false;
    if (canHandOver && Handoff::offers(*answer)) {
      // The request and whatever was read beyond it are the start of the
      // input the engine reads, so nothing of the app's is lost or reordered
      // whichever way the engine decides.
      const std::string early = request + "\n" + input.takeBuffered();
      if (!Handoff::send(socket->fd(), input_, output_, Handoff::request(early.size())) ||
          !sendAll(socket->fd(), early))
        return 0;
      requestSent = true;
      std::optional<std::string> decided = awaitLine();
      if (!decided) return fail(*failure);
      std::optional<bool> taken = Handoff::answered(*decided);
      if (!taken) return fail(unexpectedAnswer);
      if (*taken) {
        letGo(input_);
        letGo(output_);
        // The session lasts as long as the connection; the engine says why
        // when it ends it for a fault of the app's.
        std::optional<std::string> ended;
        while (std::optional<std::string> line = socket->readLine(std::nullopt))
          if (auto error = Handoff::endedWith(*line)) ended = std::move(error);
        return ended ? fail(*ended) : 0;
      }
    }
    // Two directions, each blocking on its own: the app's lines to
    // the engine on a thread of their own, the engine's lines to the app
    // here. The relay is over when the engine's side ends; the app's end of
    // input only closes our sending side, so that answers already under way
    // still arrive before the engine closes.
    const int fd = socket->fd();
    WakePipe wake;
    std::atomic<bool> overlong = false;
    std::jthread upward([&] {
      bool sent = requestSent || socket->send(request);
      while (sent) {
        InputLines::Next next = input.next(wake.read);
        switch (next.status) {
          case InputLines::Status::line:
            sent = socket->send(next.line);
            continue;
          case InputLines::Status::end:
            ::shutdown(fd, SHUT_WR);
            return;
          case InputLines::Status::woken:
            return;
          case InputLines::Status::tooLong:
            overlong = true;
            sent = false;
            break;
        }
      }
      // Ends the engine's side too, which ends the relay.
      ::shutdown(fd, SHUT_RDWR);
    });
    {
      // However this side ends, it unblocks a send to an engine that no
      // longer reads and the wait for the app's input before the thread is
      // joined.
      struct Ending {
        int fd;
        const WakePipe& wake;
        ~Ending() {
          ::shutdown(fd, SHUT_RDWR);
          wake.wake();
        }
      } ending{fd, wake};
      while (std::optional<std::string> line = socket->readLine(std::nullopt)) {
        line->push_back('\n');
        if (!writeAll(output_, *line)) break;
      }
    }
    upward.join();
    if (overlong) return fail(Handoff::tooLong(options_.maxLine));
    return 0;
  } catch (const std::exception& error) {
    return fail(std::string("The Parlorix helper failed: ") + error.what());
  }
}

}  // namespace parlorix
