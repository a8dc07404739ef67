/*
 * Carries requests from any coroutine over one Unix socket connection and brings each answer back
 * to its caller. A public operation hops onto the strand, request() takes an id and suspends, and
 * begin() stores the caller's handler under that id and writes the line. An answer, an alarm, a
 * cancellation or the end of the connection then resumes the caller through settle(), whichever
 * comes first. connect() has to succeed before other requests, and once end() has run the link
 * stays ended.
 */
#include "HubletTransport/SessionLink.hpp"

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/SocketServer.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "ParlorixPlatform/async/BootClock.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace hublet {

namespace asio = boost::asio;
using parlorix::BootClock;
using parlorix::BootTimer;

namespace {

const char* const notConnectedHint = "connect() first; a link that has closed is not reused";
const char* const endedHint =
    "the document autosaves, so nothing is lost; attach again when a server has the project open";

// Gives whole numbers a decimal part, so "30" becomes "30.0". Text with a point, an exponent or
// the N of NaN is left as it is.
std::string secondsText(double seconds) {
  std::string text = JS::string(seconds);
  if (text.find_first_of(".eN") == std::string::npos) text += ".0";
  return text;
}

std::string endReason(LineConnection::End end) {
  switch (end) {
    case LineConnection::End::endOfFile:
      return "the server closed the connection";
    case LineConnection::End::lineTooLong:
      return "the server sent a line too long to be a frame";
    case LineConnection::End::notReading:
      return "the server stopped reading, and too much was waiting to be sent";
    case LineConnection::End::writeFailed:
      return "the server has gone";
    case LineConnection::End::closedHere:
      return "disconnected";
  }
  return "disconnected";
}

// Each field is taken only if it is present and a string; otherwise its fallback is used, so a
// malformed refusal still becomes a usable LinkError.
LinkError refusalFrom(const JSON& error) {
  auto text = [&](const char* key, const char* fallback) {
    const JSON* value = error[key];
    return value && value->stringValue() ? *value->stringValue() : std::string(fallback);
  };
  return LinkError(text("error", "the call failed"), text("code", "E_UNKNOWN_ID"),
                   text("hint", ""));
}

}  // namespace

LinkError::LinkError(std::string error, std::string code, std::string hint)
    : code(std::move(code)), error(std::move(error)), hint(std::move(hint)) {
  // The this-> is needed: the parameters have the same names as the members and were already moved
  // from in the initialiser list.
  description_ = this->hint.empty() ? this->error : this->error + " \u2014 " + this->hint;
}

JSON LinkError::envelope() const {
  return JSON::object({{"ok", false}, {"code", code}, {"error", error}, {"hint", hint}});
}

// One suspended request. The alarm is kept beside the handler so that settle() can cancel it when
// something else finishes the request first.
struct SessionLink::Waiter {
  Handler handler;
  std::shared_ptr<BootTimer> alarm;
};

std::shared_ptr<SessionLink> SessionLink::make(asio::any_io_executor executor,
                                               std::string socketPath, Seconds timeout,
                                               std::string client, std::string serverDescription) {
  return std::make_shared<SessionLink>(std::move(executor), std::move(socketPath), timeout,
                                       std::move(client), std::move(serverDescription));
}

SessionLink::SessionLink(asio::any_io_executor executor, std::string socketPath, Seconds timeout,
                         std::string client, std::string serverDescription)
    : strand_(asio::make_strand(std::move(executor))),
      socketPath_(std::move(socketPath)),
      timeout_(timeout),
      client_(std::move(client)),
      serverDescription_(std::move(serverDescription)),
      events_(std::make_shared<parlorix::EventQueue<Event>>()) {}

// The close has to happen on the strand, which may run it after this object is gone, so the posted
// work holds the connection itself and not the link.
SessionLink::~SessionLink() {
  events_->finish();
  if (connection_) {
    asio::post(strand_, [connection = connection_] { connection->close(); });
  }
}

// Reads the two fields on the strand, since they change there. The captured self keeps the link
// alive until the check has run.
asio::awaitable<bool> SessionLink::isConnected() {
  auto self = shared_from_this();
  auto check = [self]() -> asio::awaitable<bool> { co_return self->connection_ && !self->ended_; };
  co_return co_await asio::co_spawn(strand_, std::move(check), asio::use_awaitable);
}

asio::awaitable<void> SessionLink::connect() {
  co_await asio::co_spawn(strand_, connectHere(), asio::use_awaitable);
}

// Runs on the strand. Failures before connection_ is set leave the link unused, so connect() can
// be tried again; a failed hello ends it for good. A link that was disconnected before it ever
// connected is refused here too, because end() has set ended_.
asio::awaitable<void> SessionLink::connectHere() {
  auto self = shared_from_this();
  if (connection_ || ended_) {
    throw LinkError("a session link connects once", LinkError::gone,
                    "make another for another server");
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw LinkError(std::string("could not create a socket: ") + std::strerror(errno),
                    LinkError::gone, "");
  }
  // There are two layers of result: an empty optional means the path did not fit into a socket
  // address, and a value is what connect() returned.
  auto connected =
      UnixSocket::withAddress(socketPath_, [fd](const sockaddr* address, socklen_t size) {
        int result;
        do {
          result = ::connect(fd, address, size);
        } while (result != 0 && errno == EINTR);
        return result;
      });
  if (!connected) {
    ::close(fd);
    throw LinkError("socket path is too long to connect to: " + socketPath_, LinkError::gone, "");
  }
  if (*connected != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    int error = errno;
    ::close(fd);
    throw LinkError("no " + serverDescription_ + " is listening at " + socketPath_ + " (" +
                        std::strerror(error) + ")",
                    LinkError::gone,
                    "it may have exited; the session list says which servers are running");
  }
  // The link owns the connection and the connection owns these callbacks, so a strong pointer here
  // would be a cycle that keeps both alive.
  std::weak_ptr<SessionLink> weak = self;
  connection_ = LineConnection::make(
      fd, "link", strand_, SocketServer::defaultMaxLineBytes, SocketServer::defaultMaxQueuedBytes,
      [weak](std::string line) {
        if (auto link = weak.lock()) link->received(line);
      },
      [weak](LineConnection::End end) {
        if (auto link = weak.lock()) link->end(endReason(end));
      });
  // Reading has to be under way before the hello goes out, or its answer could not arrive. This
  // coroutine is already on the strand, so request() is awaited directly, without another
  // co_spawn.
  connection_->start();
  JSONObject hello;
  hello.set("hello", JSON::object({{"client", client_}}));
  // A refusal arrives as a value, while a timeout or a lost connection arrives as an exception.
  // Both are gathered here so that one path ends the link and rethrows.
  std::exception_ptr failure;
  try {
    Answer answer = co_await request(std::move(hello), timeout_);
    if (auto* refusal = std::get_if<LinkError>(&answer))
      failure = std::make_exception_ptr(*refusal);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // If the connection has already ended by itself, this does nothing and the first reason
    // stands.
    end("the server did not answer hello");
    std::rethrow_exception(failure);
  }
}

asio::awaitable<void> SessionLink::disconnect() {
  auto self = shared_from_this();
  auto work = [self]() -> asio::awaitable<void> {
    self->end("disconnected");
    co_return;
  };
  co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

// Unlike call(), this turns a refusal into an exception, so a returned value is a real result.
asio::awaitable<JSON> SessionLink::catalogue() {
  JSONObject body;
  body.set("catalogue", JSONObject());
  Answer answer =
      co_await asio::co_spawn(strand_, request(std::move(body), timeout_), asio::use_awaitable);
  if (auto* refusal = std::get_if<LinkError>(&answer)) throw *refusal;
  co_return std::get<JSON>(std::move(answer));
}

asio::awaitable<JSON> SessionLink::call(std::string name, JSON arguments,
                                        std::optional<Seconds> timeout) {
  JSONObject body;
  body.set("call", JSON::object({{"name", name}, {"args", arguments}}));
  Answer answer = co_await asio::co_spawn(
      strand_, request(std::move(body), timeout.value_or(timeout_)), asio::use_awaitable);
  // Only the server's own refusal becomes an envelope with "ok" false. A timeout, a cancellation
  // or a lost connection still leaves request() as an exception.
  if (auto* refusal = std::get_if<LinkError>(&answer)) co_return refusal->envelope();
  co_return std::get<JSON>(std::move(answer));
}

asio::awaitable<JSON> SessionLink::read(std::string uri, std::optional<Seconds> timeout) {
  JSONObject body;
  body.set("read", JSON::object({{"uri", uri}}));
  Answer answer = co_await asio::co_spawn(
      strand_, request(std::move(body), timeout.value_or(timeout_)), asio::use_awaitable);
  if (auto* refusal = std::get_if<LinkError>(&answer)) throw *refusal;
  co_return std::get<JSON>(std::move(answer));
}

// Has to run on the strand, as it changes nextID_ without a lock. Ids start at 1, which the first
// request, normally the hello, receives. The coroutine stays suspended until begin() or settle()
// posts the handler; self keeps the link alive meanwhile.
asio::awaitable<SessionLink::Answer> SessionLink::request(JSONObject body, Seconds limit) {
  auto self = shared_from_this();
  std::int64_t id = ++nextID_;
  auto initiation = [self, id, limit](auto handler, JSONObject body) {
    self->begin(Handler(std::move(handler)), id, std::move(body), limit);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(std::exception_ptr, Answer)>(
      std::move(initiation), asio::use_awaitable, std::move(body));
}

void SessionLink::begin(Handler handler, std::int64_t id, JSONObject body, Seconds limit) {
  // The handler is posted rather than called, so that it does not run inside the very call that is
  // still starting the operation.
  auto fail = [&](std::exception_ptr failure) {
    asio::post(strand_, [handler = std::move(handler), failure]() mutable {
      std::move(handler)(failure, Answer(JSON()));
    });
  };
  // Once the link has ended, the message carries the stored reason, for example "not connected to
  // a server: disconnected".
  if (!connection_ || ended_) {
    std::string error =
        ended_ ? "not connected to a server: " + *ended_ : "not connected to a server";
    return fail(std::make_exception_ptr(LinkError(error, LinkError::gone, notConnectedHint)));
  }
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::weak_ptr<SessionLink> weak = weak_from_this();
  if (slot.is_connected()) {
    // A cancellation may be signalled from another thread, so it only posts to the strand, where
    // settle() may touch waiters_. The weak pointers let the link go away in between.
    slot.assign([weak, id](asio::cancellation_type) {
      if (auto self = weak.lock()) {
        asio::post(self->strand_, [weak, id] {
          if (auto link = weak.lock()) {
            link->settle(id,
                         std::make_exception_ptr(
                             boost::system::system_error(asio::error::operation_aborted)),
                         Answer(JSON()));
          }
        });
      }
    });
  }
  // Each request has its own alarm, so a slow one fails alone and the connection stays open for
  // the others.
  auto alarm = std::make_shared<BootTimer>(strand_);
  alarm->expires_after(std::chrono::duration_cast<BootClock::duration>(limit));
  alarm->async_wait([weak, id, limit](const boost::system::error_code& error) {
    // A cancelled alarm arrives here with an error. One that had already expired when the answer
    // came passes this test, but then finds no waiter in settle().
    if (error) return;
    if (auto link = weak.lock()) {
      link->settle(
          id,
          std::make_exception_ptr(LinkError(
              "the server did not answer within " + secondsText(limit.count()) + " seconds",
              LinkError::timedOut,
              "it may still be working; the link is still up, and a long call can be given a "
              "longer timeout")),
          Answer(JSON()));
    }
  });
  // Stored before the line is written, so that whatever follows the write, an answer or the end of
  // the connection, finds the waiter.
  waiters_.emplace(id, Waiter{std::move(handler), alarm});
  JSONObject line;
  // The body's pairs join the id in one flat object: a first read becomes
  // {"id":2,"read":{"uri":...}} when the hello took id 1.
  line.set("id", id);
  for (auto& [key, value] : body.pairs())
    line.set(key, value);
  connection_->write(JSON(std::move(line)).stringified(0));
}

// The single way out for a stored request. Taking the node out of the map makes the first outcome
// win: an answer that comes after the timeout finds nothing and is dropped, and no handler runs
// twice.
void SessionLink::settle(std::int64_t id, std::exception_ptr failure, Answer answer) {
  auto node = waiters_.extract(id);
  if (node.empty()) return;
  Waiter waiter = std::move(node.mapped());
  waiter.alarm->cancel();
  auto slot = asio::get_associated_cancellation_slot(waiter.handler);
  // The operation is over, so a later cancellation signal must not find the old callback still in
  // the slot.
  if (slot.is_connected()) slot.clear();
  // Posted so that the caller's code runs after settle() and its caller have finished changing the
  // link's state, for example the loop in end().
  asio::post(strand_,
             [handler = std::move(waiter.handler), failure, answer = std::move(answer)]() mutable {
               std::move(handler)(failure, std::move(answer));
             });
}

// Sorts one line from the server: notices of updates become events, log lines go to the
// diagnostics, and the rest is matched by id. Lines that are not JSON objects or carry no usable
// id are dropped without ending the link.
void SessionLink::received(const std::string& line) {
  JSON value;
  try {
    value = JSON::parse(line);
  } catch (const JSONParseError&) {
    return;
  }
  if (!value.objectValue()) return;
  if (const JSON* updated = value["updated"]) {
    // An "updated" without a string uri is not an event; the line falls through to the tests
    // below.
    if (const JSON* uri = (*updated)["uri"]; uri && uri->stringValue()) {
      events_->push(Event{Event::Kind::updated, *uri->stringValue()});
      return;
    }
  }
  if (const JSON* log = value["log"]) {
    Diagnostics::say([&] {
      const JSON* message = (*log)["message"];
      return "[server] " +
             (message && message->stringValue() ? *message->stringValue() : log->stringified(0));
    });
    return;
  }
  const JSON* idValue = value["id"];
  auto number = idValue ? idValue->numberValue() : std::nullopt;
  // The id arrives as a double and has to be whole and within 64 bits before the cast, which is
  // undefined outside that range. 1.5 fails the floor test, and so does NaN, which equals nothing.
  // The upper bound is exclusive because 2^63 is one more than the largest int64.
  if (!number || std::floor(*number) != *number || *number < -9223372036854775808.0 ||
      *number >= 9223372036854775808.0) {
    return;
  }
  auto id = static_cast<std::int64_t>(*number);
  // An "error" takes precedence over a "result". An answer with neither still settles its request,
  // with a default JSON value.
  if (const JSON* error = value["error"]) {
    settle(id, nullptr, Answer(refusalFrom(*error)));
    return;
  }
  const JSON* result = value["result"];
  settle(id, nullptr, Answer(result ? *result : JSON()));
}

// Runs on the strand and acts once, so the first reason is the one that callers and the closed
// event see.
void SessionLink::end(const std::string& reason) {
  if (ended_) return;
  ended_ = reason;
  // ended_ is already set and the member is emptied before close(), so a callback that comes back
  // into end() returns at once.
  if (auto connection = std::move(connection_)) {
    connection_.reset();
    connection->close();
  }
  // The ids are copied because settle() removes entries from waiters_, which would invalidate the
  // iterator of a loop over the map.
  std::vector<std::int64_t> waiting;
  for (auto& entry : waiters_)
    waiting.push_back(entry.first);
  for (auto id : waiting) {
    settle(id, std::make_exception_ptr(LinkError(reason, LinkError::gone, endedHint)),
           Answer(JSON()));
  }
  // The queue is finished only after this push, which makes the closed event the last one.
  events_->push(Event{Event::Kind::closed, reason});
  events_->finish();
}

}  // namespace hublet
