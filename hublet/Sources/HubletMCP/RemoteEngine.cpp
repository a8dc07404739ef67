/*
 * Runs the client side of the engine's socket protocol. Each asynchronous method wraps its work in
 * a lambda for the one-thread pool, so the socket, the read buffer, the id counter and the pending
 * updates need no lock, and one request ends before the next begins. A request goes from request()
 * to answer(), which connects and retries, and on to exchange(), which writes one line and reads
 * frames until the matching id comes back. Updates and logs that arrive in between are taken out
 * by absorb(). Failures close the socket, and the next request opens a new one.
 */
#include "HubletMCP/RemoteEngine.hpp"

#include "HubletTransport/SupportPaths.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "ParlorixPlatform/async/BesideWork.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <variant>

namespace hublet {

namespace asio = boost::asio;

namespace {

const char* const lostHint = "its host may have quit; the document autosaves, so nothing is lost";

// A request that never left: the only failure worth one more try.
struct Unsent {
  EngineError error;
};

// Fields that are missing or not strings get defaults: {"error": "no such page"} gives that text,
// the code "E_UNKNOWN_ID" and an empty hint.
EngineError refusalFrom(const JSON& error) {
  auto text = [&](const char* key, const char* fallback) {
    const JSON* value = error[key];
    return value && value->stringValue() ? *value->stringValue() : std::string(fallback);
  };
  return EngineError(text("error", "the call failed"), text("code", "E_UNKNOWN_ID"),
                     text("hint", ""));
}

}  // namespace

// A refusal is held as a value, not thrown, so that answer() can ignore one given to the hello and
// request() can choose between throwing it and returning its envelope.
struct RemoteEngine::Answer {
  std::variant<JSON, EngineError> value;
};

std::string RemoteEngine::defaultSocketPath(const Product& product,
                                            const Environment& environment) {
  if (auto found = environment.find(product.environmentVariable("SOCKET"));
      found != environment.end()) {
    return found->second;
  }
  return SupportPaths(product, environment, SupportPaths::userHome()).directory + "/channel.sock";
}

RemoteEngine::RemoteEngine(std::string socketPath, double timeout,
                           std::optional<std::string> client, std::optional<Product> product,
                           std::string serverDescription, std::string unreachableHint)
    : socketPath_(std::move(socketPath)),
      timeout_(timeout),
      serverDescription_(std::move(serverDescription)),
      unreachableHint_(std::move(unreachableHint)) {
  // A name passed in wins even when empty. The variable is read from the process environment and
  // also counts when set but empty; without a product it is not looked up at all.
  if (client) {
    client_ = *client;
  } else if (const char* value =
                 product ? std::getenv(product->environmentVariable("CLIENT").c_str()) : nullptr) {
    client_ = value;
  } else {
    client_ = program_invocation_short_name;
  }
}

RemoteEngine::~RemoteEngine() {
  // The join must come first: queued lambdas hold `this` and may still use the socket. After it,
  // no other thread of the pool can touch the members.
  thread_.join();
  closeSocket();
}

asio::awaitable<bool> RemoteEngine::isConnected() {
  // Tells only what this side has noticed: a peer that has closed still counts as connected until
  // a read or write fails. The check waits its turn behind a running request.
  auto work = [this] { return fd_ >= 0; };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<void> RemoteEngine::disconnect() {
  auto work = [this] { closeSocket(); };
  co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<JSON> RemoteEngine::catalogue() {
  auto work = [this] { return request("catalogue", JSONObject(), true); };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<JSON> RemoteEngine::call(std::string name, JSON arguments) {
  auto work = [this, name = std::move(name), arguments = std::move(arguments)] {
    return request("call", JSON::object({{"name", name}, {"args", arguments}}), false);
  };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<JSON> RemoteEngine::read(std::string uri) {
  auto work = [this, uri = std::move(uri)] {
    return request("read", JSON::object({{"uri", uri}}), true);
  };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<JSON> RemoteEngine::prompt(std::string name, JSON arguments) {
  auto work = [this, name = std::move(name), arguments = std::move(arguments)] {
    return request("prompt", JSON::object({{"name", name}, {"args", arguments}}), true);
  };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

asio::awaitable<std::vector<std::string>> RemoteEngine::drainUpdates() {
  auto work = [this] {
    // Never connects. Without a socket it still hands over the updates collected earlier, since
    // closeSocket() keeps them.
    if (fd_ >= 0) absorbUnsolicited();
    return std::exchange(pendingUpdates_, {});
  };
  co_return co_await parlorix::beside::run(thread_.get_executor(), std::move(work));
}

// Only refusals sent by the server are subject to `throwRefusal`; connection failures and timeouts
// are thrown either way.
JSON RemoteEngine::request(const char* key, JSON body, bool throwRefusal) {
  Answer reply = answer(key, body);
  if (auto* refusal = std::get_if<EngineError>(&reply.value)) {
    if (throwRefusal) throw *refusal;
    return refusal->envelope();
  }
  return std::get<JSON>(std::move(reply.value));
}

RemoteEngine::Answer RemoteEngine::answer(const char* key, const JSON& body) {
  // Clears what arrived between requests and notices a peer that has closed, so that the loop
  // below connects anew instead of writing to a dead socket.
  if (fd_ >= 0) absorbUnsolicited();
  // At most two passes. Only Unsent is caught: after a timeout or a connection lost while waiting,
  // the server may already have acted, and sending again could run a tool twice. A failed
  // connect() throws a plain EngineError, so it is not retried either.
  for (int attempt = 0;; ++attempt) {
    try {
      if (fd_ < 0 || !saidHello_) {
        connect();
        // How the hello is answered does not matter; it only introduces us.
        exchange("hello", JSON::object({{"client", client_}}));
        // Set only after the hello's exchange returns; if that throws, the next attempt introduces
        // itself again.
        saidHello_ = true;
      }
      return exchange(key, body);
    } catch (const Unsent& unsent) {
      closeSocket();
      if (attempt > 0) throw unsent.error;
    }
  }
}

RemoteEngine::Answer RemoteEngine::exchange(const char* key, const JSON& body) {
  if (fd_ < 0) {
    throw Unsent{EngineError("not connected to the " + serverDescription_, EngineError::gone, "")};
  }
  // The counter is not reset on reconnecting, so an id is never reused during this object's life.
  std::int64_t id = ++nextID_;
  JSONObject line;
  line.set("id", id);
  line.set(key, body);
  writeAll(JSON(std::move(line)).stringified(0) + "\n");
  // The clock starts once the line is written, and the hello and the request it precedes each get
  // the full timeout. The cast turns fractional seconds into clock ticks, so 2.5 stays two and a
  // half seconds.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeout_));
  for (;;) {
    auto frame = readFrame(deadline);
    if (!frame) {
      closeSocket();
      throw EngineError("the server did not answer within " + JS::string(timeout_) + " seconds",
                        EngineError::gone,
                        "it may still be working; ask again, or look at what it is doing");
    }
    if (absorb(*frame)) continue;
    const JSON* answerID = (*frame)["id"];
    // An answer to some other id is skipped and the wait goes on under the same deadline. Ids
    // compare as doubles, which is exact up to 2^53.
    if (!answerID || !answerID->numberValue() ||
        *answerID->numberValue() != static_cast<double>(id)) {
      continue;
    }
    if (const JSON* error = (*frame)["error"]) return Answer{refusalFrom(*error)};
    // An answer with neither "error" nor "result" counts as a success with a default JSON value.
    const JSON* result = (*frame)["result"];
    return Answer{result ? *result : JSON()};
  }
}

void RemoteEngine::connect() {
  // Drops any old connection together with its buffer and hello. The new descriptor stays local
  // until it is connected, so a non-negative `fd_` always means connect() succeeded.
  closeSocket();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw EngineError("could not create a socket: " + std::to_string(errno), EngineError::gone, "");
  }
  auto connected = UnixSocket::withAddress(
      socketPath_,
      [fd](const sockaddr* address, socklen_t size) { return ::connect(fd, address, size); });
  // An empty optional means the path did not fit a socket address; otherwise it holds the result
  // of ::connect, zero on success.
  if (!connected) {
    ::close(fd);
    throw EngineError("socket path is too long: " + socketPath_, EngineError::gone, "");
  }
  if (*connected != 0) {
    ::close(fd);
    throw EngineError("no " + serverDescription_ + " is listening at " + socketPath_,
                      EngineError::gone, unreachableHint_);
  }
  fd_ = fd;
}

void RemoteEngine::closeSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Half a frame from the old connection must not be joined to the first bytes of the next one.
  // Calling this with no open socket is harmless.
  buffer_.clear();
  saidHello_ = false;
}

void RemoteEngine::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL: a peer that has gone must fail the write, not end the
    // process.
    ssize_t written = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      closeSocket();
      throw Unsent{EngineError("the server closed the connection", EngineError::gone, lostHint)};
    }
    // send may take only part of the bytes; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(written);
  }
}

// Returns the next JSON object, or nothing once the deadline has passed; throws when the
// connection ends. Buffered lines are looked at before the clock, so a complete frame is returned
// even when the deadline is already over. Lines that do not parse, or are not objects, are
// dropped.
std::optional<JSON> RemoteEngine::readFrame(Deadline deadline) {
  for (;;) {
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      try {
        JSON value = JSON::parse(line);
        if (value.objectValue()) return value;
      } catch (const JSONParseError&) {
      }
    }
    auto now = std::chrono::steady_clock::now();
    // Comparing first avoids subtracting from Deadline::min(), which would overflow. A past
    // deadline gives a wait of 0, so poll only checks for bytes already there.
    long long remaining =
        deadline <= now
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Waits in slices of at most a second, which also keeps the value within an int: with 2500 ms
    // left, the waits are about 1000, 1000 and 500.
    int wait = static_cast<int>(std::min<long long>(remaining, 1000));
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw gone("the connection failed");
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    char chunk[65536];
    ssize_t count = ::read(fd_, chunk, sizeof chunk);
    if (count == 0) throw gone("the server closed the connection");
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw gone("the connection failed");
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

// True means the frame was an update or a log and is used up. An "updated" without a string uri is
// not queued and, unless it also has a "log", returns false. Repeated uris are kept as they come.
bool RemoteEngine::absorb(const JSON& frame) {
  if (const JSON* updated = frame["updated"]) {
    if (const JSON* uri = (*updated)["uri"]; uri && uri->stringValue()) {
      pendingUpdates_.push_back(*uri->stringValue());
      return true;
    }
  }
  if (const JSON* log = frame["log"]) {
    const JSON* message = (*log)["message"];
    std::string text = message && message->stringValue() ? *message->stringValue() : "";
    Diagnostics::say([&] { return "[server] " + text; });
    return true;
  }
  return false;
}

void RemoteEngine::absorbUnsolicited() {
  try {
    // The earliest possible deadline makes readFrame() take only what is already waiting. The
    // result of absorb() is ignored, so a stray answer is dropped here.
    while (auto frame = readFrame(Deadline::min()))
      absorb(*frame);
  } catch (const EngineError&) {
    // The peer has gone; the next request connects again.
  }
}

// Closes the socket before building the error, so whoever catches it finds the engine disconnected
// and ready to connect again.
EngineError RemoteEngine::gone(const std::string& message) {
  closeSocket();
  return EngineError(message, EngineError::gone, lostHint);
}

}  // namespace hublet
