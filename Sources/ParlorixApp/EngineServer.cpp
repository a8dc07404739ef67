#include "ParlorixApp/EngineServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "HubletJSON/JSON.hpp"
#include "ParlorixApp/SystemLog.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixEngine/Catalogue.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixPlatform/async/StrandHop.hpp"
#include "ParlorixTransport/Handoff.hpp"
#include "ParlorixTransport/Handshake.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

namespace {

std::optional<JSON> parsed(std::string_view line) {
  try {
    return JSON::parseOutside(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The request key of a parsed line: its id as compact JSON; none for a line
// that is not an object or has no id.
std::optional<std::string> keyOf(const JSON& value) {
  if (!value.objectValue()) return std::nullopt;
  const JSON* id = value["id"];
  if (!id) return std::nullopt;
  return id->stringified(0);
}

// The "method" of a request or notification line that is a JSON object.
const std::string* methodOf(const JSON& value) {
  const JSON* method = value["method"];
  return method ? method->stringValue() : nullptr;
}

constexpr const char* taskFailed = "A bridge connection's task failed";

// The id of a "parlorix/overview" request (null when it has none); nothing
// for any other line.
std::optional<JSON> overviewRequest(std::string_view line) {
  auto value = parsed(line);
  if (!value || !value->objectValue()) return std::nullopt;
  const std::string* method = methodOf(*value);
  if (!method || *method != "parlorix/overview") return std::nullopt;
  const JSON* id = (*value)["id"];
  return id ? *id : JSON();
}

asio::awaitable<EngineSnapshot> readSnapshot(std::shared_ptr<Engine> engine) {
  co_return engine->snapshot();
}

}  // namespace

EngineServer::Services EngineServer::services(std::shared_ptr<Engine> engine,
                                              std::optional<Apart> apart) {
  Services services;
  // Only hands back the engine's awaitable: the call runs in the awaiting
  // coroutine, so cancelling that reaches the call and its approval cards.
  services.session.call = [engine](std::string name, JSON arguments,
                                   std::optional<std::string> client) {
    return engine->call(std::move(name), std::move(arguments), std::move(client));
  };
  services.session.tools = [] { return Catalogue::json(); };
  // Only for a connection on the engine's strand (see answeredAtOnce).
  services.session.answersNow = [](std::string_view name) {
    return Engine::answersInOneTurn(name);
  };
  services.session.callNow = [engine](std::string name, JSON arguments,
                                      std::optional<std::string> client) {
    return engine->callHere(std::move(name), std::move(arguments), std::move(client));
  };
  // The snapshot is read on the engine's strand, where its state lives.
  services.snapshot = [engine]() { return hop(engine->executor(), readSnapshot(engine)); };
  // A connection alone runs on the engine's strand, where a tool call runs
  // in place instead of passing to that strand and back; beside others it
  // runs on the pool, and only the engine's part of its calls waits for the
  // engine's strand.
  services.sessions = engine->executor();
  services.apart = std::move(apart);
  // The next create's token is made then, off the path of its answer.
  services.afterAnswer = [engine] { engine->makeTokenAhead(); };
  return services;
}

struct EngineServer::State : std::enable_shared_from_this<State> {
  // A line waiting for its turn, parsed once when it arrived.
  struct Queued {
    std::string line;
    // The line as JSON, when it parsed.
    std::optional<JSON> request;
    // Its request key (see requestKey).
    std::optional<std::string> key;
  };
  // The task of one request, on its connection's strand.
  struct Task {
    // Emitted on the connection's strand, where the task runs, and only
    // until it has finished: the spawn's hold on it ends there.
    asio::cancellation_signal cancellation;
    bool finished = false;
    void cancel() {
      if (!finished) cancellation.emit(asio::cancellation_type::terminal);
    }
  };
  struct Running {
    std::optional<std::string> key;
    std::shared_ptr<Task> task;
    // Tells one request of a connection apart from the next one.
    std::uint64_t serial = 0;
    bool cancelled = false;
  };
  // What a request's task came to.
  struct Outcome {
    std::exception_ptr failure;
    std::optional<std::string> reply;
  };
  // One connection: everything in it belongs to its strand, where its lines
  // are handled and its session runs.
  struct Connection {
    Connection(ClientID id, Strand strand, std::optional<std::size_t> apart)
        : id(id), strand(std::move(strand)), apart(apart) {}
    const ClientID id;
    const Strand strand;
    // The executor apart that its strand is on, by its place in Apart::pools.
    const std::optional<std::size_t> apart;
    std::shared_ptr<MCPSession> session;
    bool commandLine = false;
    std::deque<Queued> inbox;
    // One of its lines is being handled, or waits for the start task.
    bool busy = false;
    std::optional<Running> running;
    std::uint64_t nextRequest = 0;
    // Its input ended: closed once everything it sent is answered.
    bool ending = false;
    // Pings being answered beside its queue.
    int pinging = 0;
    // Closed or stopped: nothing more is handled.
    bool gone = false;
  };
  using Shared = std::shared_ptr<Connection>;

  State(Strand main, Services engine, std::shared_ptr<Gate> ready)
      : main(std::move(main)), engine(std::move(engine)), ready(std::move(ready)) {
    if (!this->ready) readyOpen = true;
  }

  Strand main;
  Services engine;
  std::optional<LineSocketServer> server;
  // Belongs to the main strand; `readyOpen` tells every strand that it has
  // opened, which it does once for good.
  std::shared_ptr<Gate> ready;
  std::atomic<bool> readyOpen = false;
  std::atomic<bool> stopped = false;
  // The open connections, by the socket server's strand (which adds and
  // removes them) and by stop().
  std::mutex mutex;
  std::unordered_map<ClientID, Shared> connections;
  // The connections open on each executor apart, under the same lock.
  std::vector<std::size_t> apartLoad =
      std::vector<std::size_t>(engine.apart ? engine.apart->pools.size() : 0);

  Shared find(ClientID client) {
    std::lock_guard lock(mutex);
    auto it = connections.find(client);
    return it == connections.end() ? nullptr : it->second;
  }
  // On the socket server's strand: the connection's strand, and its entry.
  Strand placed(ClientID client);
  Shared remove(ClientID client) {
    std::lock_guard lock(mutex);
    auto it = connections.find(client);
    if (it == connections.end()) return nullptr;
    Shared connection = std::move(it->second);
    connections.erase(it);
    if (connection->apart) apartLoad[*connection->apart] -= 1;
    return connection;
  }

  // On the connection's strand.
  void received(const Shared& connection, std::string line);
  void ended(const Shared& connection);
  void finishIfDone(Connection& connection);
  // A line handed on by the socket server has been handled, so the
  // connection may be read further.
  void release(ClientID client, std::size_t bytes) { server->release(client, bytes); }
  void cancel(const JSON* id, Connection& connection);
  static void drop(Connection& connection);
  // Refuses the connection: it handles nothing more and closes once the
  // refusal is written.
  void refuse(Connection& connection, std::string message, std::string hint);
  void handshake(const std::string& line, Connection& connection);
  // On the main strand.
  void stop();

  // Handles the connection's queued lines in turn until one has to wait
  // (for its task, or for the start task), or none is left.
  void next(const Shared& connection);
  // A line of `bytes` bytes that was handed on has been handled: the
  // connection is read further and its next line is handled.
  void handled(const Shared& connection, std::size_t bytes);
  // The answer of a request that needs no wait, given at once without a
  // task of its own (the spawn's end would take a turn of the strand): the
  // reply line or nothing for a notification. Nothing when the request
  // must run as a task, the line then left as it was.
  std::optional<std::optional<std::string>> answeredAtOnce(Connection& connection, Queued& line);
  // Starts the request's own task, with its own cancellation.
  void start(const Shared& connection, Queued queued, std::size_t bytes);
  void answered(const Shared& connection, std::uint64_t serial, std::size_t bytes, Outcome outcome);
  static asio::awaitable<Outcome> answering(std::shared_ptr<MCPSession> session, Queued queued);
  // Each coroutine takes its own reference to the state and the connection.
  asio::awaitable<void> nextWhenReady(std::shared_ptr<State> self, Shared connection);
  asio::awaitable<void> answerOverview(std::shared_ptr<State> self, Shared connection, JSON id,
                                       std::size_t bytes);
  asio::awaitable<void> ping(std::shared_ptr<State> self, Shared connection,
                             std::shared_ptr<MCPSession> session, std::string line);
  asio::awaitable<std::string> overview(JSON id);
  // Waits on the main strand for the start task, however long it takes.
  asio::awaitable<void> untilReady();
  asio::awaitable<void> waitReady(std::shared_ptr<State> self);
};

EngineServer::Strand EngineServer::State::placed(ClientID client) {
  std::lock_guard lock(mutex);
  // A connection alone keeps to the engine's strand (or its own); one that
  // comes beside others gets a strand of the pool, so that their calls' work
  // outside the engine, their reading and writing included, runs on other
  // cores.
  std::optional<Strand> strand;
  std::optional<std::size_t> apart;
  if (!apartLoad.empty() && !connections.empty()) {
    apart = static_cast<std::size_t>(std::min_element(apartLoad.begin(), apartLoad.end()) -
                                     apartLoad.begin());
    apartLoad[*apart] += 1;
    strand = asio::make_strand(engine.apart->pools[*apart]);
  } else if (engine.sessions) {
    strand = *engine.sessions;
  } else {
    strand = asio::make_strand(main.get_inner_executor());
  }
  // A client's place is asked for once: an entry it replaces would be a
  // fault of the socket server, and still leaves the counts true.
  if (auto it = connections.find(client); it != connections.end() && it->second->apart)
    apartLoad[*it->second->apart] -= 1;
  connections.insert_or_assign(client, std::make_shared<Connection>(client, *strand, apart));
  return *strand;
}

asio::awaitable<void> EngineServer::State::waitReady([[maybe_unused]] std::shared_ptr<State> self) {
  co_await ready->wait();
  if (ready->isOpen()) readyOpen = true;
}

asio::awaitable<void> EngineServer::State::untilReady() {
  while (!readyOpen && !stopped)
    co_await hop(main, waitReady(shared_from_this()));
}

void EngineServer::State::received(const Shared& connection, std::string line) {
  if (stopped || connection->gone) return;
  const ClientID client = connection->id;
  Queued queued{{}, parsed(line), std::nullopt};
  const JSON* value = queued.request && queued.request->objectValue() ? &*queued.request : nullptr;
  if (value) queued.key = keyOf(*value);
  if (auto current = connection->session; current && value) {
    if (const std::string* method = methodOf(*value)) {
      if (*method == "notifications/cancelled") {
        const JSON* params = (*value)["params"];
        cancel(params ? (*params)["requestId"] : nullptr, *connection);
        release(client, line.size());
        return;
      }
      if (*method == "ping" && value->objectValue()->has("id")) {
        connection->pinging += 1;
        spawnLogged(connection->strand,
                    ping(shared_from_this(), connection, std::move(current), std::move(line)),
                    "socket", taskFailed);
        return;
      }
    }
  }
  queued.line = std::move(line);
  std::deque<Queued>& queue = connection->inbox;
  // A line that waits behind others keeps its bytes and key only: its parsed
  // form takes several times the bytes that the socket's budget counts for
  // it, and a connection may keep hundreds waiting. It is parsed again when
  // its turn comes; a connection's next request, the usual case, is not.
  if (!queue.empty() || connection->busy) queued.request.reset();
  queue.push_back(std::move(queued));
  if (!connection->busy) {
    connection->busy = true;
    next(connection);
  }
}

void EngineServer::State::next(const Shared& connection) {
  for (;;) {
    if (stopped || connection->gone || connection->inbox.empty()) break;
    // The wait comes before the line is taken, so a cancellation notice that
    // arrives meanwhile still finds the request queued and removes it. A
    // connection without a session is handshaking: its hello never waits.
    if (connection->session && !readyOpen) {
      spawnLogged(connection->strand, nextWhenReady(shared_from_this(), connection), "socket",
                  taskFailed);
      return;
    }
    Queued line = std::move(connection->inbox.front());
    connection->inbox.pop_front();
    const std::size_t bytes = line.line.size();
    // A line that fails is that line's loss only: the connection's later
    // lines are still handled.
    try {
      if (!connection->session) {
        handshake(line.line, *connection);
      } else if (auto id = connection->commandLine ? overviewRequest(line.line) : std::nullopt) {
        spawnLogged(connection->strand,
                    answerOverview(shared_from_this(), connection, std::move(*id), bytes), "socket",
                    taskFailed);
        return;
      } else if (auto reply = answeredAtOnce(*connection, line)) {
        if (*reply && !stopped && !connection->gone) {
          server->send(connection->id, std::move(**reply));
          // Written already (on the client's own strand a send writes at
          // once): what runs now no longer delays the answer.
          if (engine.afterAnswer) engine.afterAnswer();
        }
      } else {
        start(connection, std::move(line), bytes);
        return;
      }
    } catch (...) {
      logFailure("socket", taskFailed, std::current_exception());
    }
    if (!stopped && !connection->gone) release(connection->id, bytes);
  }
  connection->busy = false;
  finishIfDone(*connection);
}

std::optional<std::optional<std::string>> EngineServer::State::answeredAtOnce(
    Connection& connection, Queued& line) {
  // Only on the engine's strand, where the engine's part runs in place; only
  // with nothing behind the request, not even bytes read and not yet handed
  // on, for a cancellation among them must still find the request running
  // and keep its answer back; only a line that parsed.
  if (!line.request || !engine.sessions || connection.strand != *engine.sessions)
    return std::nullopt;
  if (!connection.inbox.empty() || server->holdsMore(connection.id)) return std::nullopt;
  return connection.session->handleNow(*line.request);
}

void EngineServer::State::handled(const Shared& connection, std::size_t bytes) {
  // Only now is the connection read further: no faster than its requests
  // are answered.
  if (!stopped && !connection->gone) release(connection->id, bytes);
  next(connection);
}

asio::awaitable<void> EngineServer::State::nextWhenReady(
    [[maybe_unused]] std::shared_ptr<State> self, Shared connection) {
  co_await untilReady();
  next(connection);
}

void EngineServer::State::start(const Shared& connection, Queued queued, std::size_t bytes) {
  auto task = std::make_shared<Task>();
  const std::uint64_t serial = ++connection->nextRequest;
  connection->running = Running{queued.key, task, serial, false};
  // The request runs as a task of its own on the session's strand with its
  // own cancellation, so a cancellation reaches the engine call inside it
  // and nothing else of the connection. With a next request queued, its
  // end is deferred, so that the lines read meanwhile, a cancellation of
  // that request among them, are taken in before it starts. With none
  // queued there is nothing such a line could reach before it, so the
  // answer goes at once: the spawn's handler never runs inside this
  // function, always in a turn of the strand, and another turn only cost a
  // poll of the reactor per call.
  asio::co_spawn(
      connection->strand, answering(connection->session, std::move(queued)),
      asio::bind_cancellation_slot(
          task->cancellation.slot(), [self = shared_from_this(), connection, task, serial, bytes](
                                         std::exception_ptr failure, Outcome outcome) mutable {
            task->finished = true;
            if (failure && !outcome.failure) outcome.failure = failure;
            if (connection->inbox.empty()) {
              self->answered(connection, serial, bytes, std::move(outcome));
              return;
            }
            const Strand& strand = connection->strand;
            asio::defer(strand, [self = std::move(self), connection = std::move(connection), serial,
                                 bytes, outcome = std::move(outcome)]() mutable {
              self->answered(connection, serial, bytes, std::move(outcome));
            });
          }));
}

asio::awaitable<EngineServer::State::Outcome> EngineServer::State::answering(
    std::shared_ptr<MCPSession> session, Queued queued) {
  Outcome outcome;
  // A line that did not parse goes as it came, for the session's own error.
  try {
    if (queued.request)
      outcome.reply = co_await session->handleParsedHere(std::move(*queued.request));
    else
      outcome.reply = co_await session->handleHere(std::move(queued.line));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  // The task ends without throwing whatever became of its cancellation, so
  // the spawn's own ending cannot throw either.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return std::move(outcome);
}

void EngineServer::State::answered(const Shared& connection, std::uint64_t serial,
                                   std::size_t bytes, Outcome outcome) {
  bool cancelled = true;
  if (connection->running && connection->running->serial == serial) {
    cancelled = connection->running->cancelled;
    connection->running.reset();
  }
  logFailure("socket", taskFailed, outcome.failure);
  if (!stopped && !connection->gone && !cancelled && !outcome.failure && outcome.reply)
    server->send(connection->id, std::move(*outcome.reply));
  handled(connection, bytes);
}

asio::awaitable<void> EngineServer::State::answerOverview(
    [[maybe_unused]] std::shared_ptr<State> self, Shared connection, JSON id, std::size_t bytes) {
  std::string reply;
  try {
    reply = co_await overview(std::move(id));
  } catch (...) {
    logFailure("socket", taskFailed, std::current_exception());
  }
  if (!reply.empty() && !stopped && !connection->gone)
    server->send(connection->id, std::move(reply));
  handled(connection, bytes);
}

void EngineServer::State::ended(const Shared& connection) {
  if (stopped || connection->gone) return;
  connection->ending = true;
  finishIfDone(*connection);
}

void EngineServer::State::finishIfDone(Connection& connection) {
  if (stopped || connection.gone || !connection.ending || connection.busy) return;
  if (!connection.inbox.empty() || connection.pinging > 0) return;
  connection.ending = false;
  // Answers may still wait for a slow reader: they are written first.
  server->finish(connection.id);
}

asio::awaitable<void> EngineServer::State::ping([[maybe_unused]] std::shared_ptr<State> self,
                                                Shared connection,
                                                std::shared_ptr<MCPSession> pinged,
                                                std::string line) {
  const std::size_t bytes = line.size();
  co_await untilReady();
  std::optional<std::string> reply;
  if (!stopped && !connection->gone && connection->session == pinged)
    reply = co_await pinged->handle(std::move(line));
  if (stopped || connection->gone) co_return;
  if (reply) server->send(connection->id, std::move(*reply));
  release(connection->id, bytes);
  if (connection->pinging > 0) connection->pinging -= 1;
  finishIfDone(*connection);
}

void EngineServer::State::handshake(const std::string& line, Connection& connection) {
  const ClientID client = connection.id;
  auto message = Handshake::parse(line);
  const auto* hello = message ? std::get_if<Handshake::Hello>(&*message) : nullptr;
  if (!hello) {
    refuse(connection, "Expected a Parlorix hello first.", "Connect through the parlorix helper.");
    return;
  }
  if (!ParlorixVersion::isCompatible(hello->version)) {
    refuse(connection,
           "The helper is version " + hello->version + "; Parlorix is " +
               std::string(ParlorixVersion::string) + ".",
           std::string(hint(ErrorCode::version)));
    return;
  }
  std::optional<std::string> name;
  if (hello->client != "unknown client") name = hello->client;
  // The session runs on the connection's own strand, beside its lines.
  connection.session =
      std::make_shared<MCPSession>(connection.strand, engine.session, std::move(name));
  if (hello->role && *hello->role == Handshake::commandLine) connection.commandLine = true;
  // Only a helper that asks hears the offer; every other one gets the plain
  // welcome and relays.
  if (Handoff::offers(line))
    server->offerHandoff(client, Handoff::offering(Handshake::welcome()));
  else
    server->send(client, Handshake::welcome());
}

void EngineServer::State::refuse(Connection& connection, std::string message, std::string hint) {
  const ClientID client = connection.id;
  // Lines that came with the refused one, handed on before the socket
  // server finishes the client, are not handled.
  connection.gone = true;
  connection.inbox.clear();
  server->send(client, Handshake::refused(
                           ParlorixError(ErrorCode::version, std::move(message), std::move(hint))));
  server->finish(client);
}

void EngineServer::State::cancel(const JSON* id, Connection& connection) {
  if (!id) return;
  const std::string key = id->stringified(0);
  std::erase_if(connection.inbox, [&](const Queued& queued) {
    if (queued.key != key) return false;
    release(connection.id, queued.line.size());
    return true;
  });
  if (connection.running && connection.running->key == key) {
    connection.running->cancelled = true;
    connection.running->task->cancel();
  }
}

void EngineServer::State::drop(Connection& connection) {
  connection.gone = true;
  connection.inbox.clear();
  if (connection.running) {
    auto task = std::move(connection.running->task);
    connection.running.reset();
    task->cancel();
  }
  connection.session.reset();
}

void EngineServer::State::stop() {
  if (stopped.exchange(true)) return;
  server->stop();
  std::unordered_map<ClientID, Shared> left;
  {
    std::lock_guard lock(mutex);
    left.swap(connections);
    std::fill(apartLoad.begin(), apartLoad.end(), 0);
  }
  // Each connection's state belongs to its strand: the requests in flight
  // are cancelled there.
  for (auto& entry : left) {
    Shared connection = std::move(entry.second);
    const Strand& strand = connection->strand;
    asio::post(strand, [connection] { drop(*connection); });
  }
}

asio::awaitable<std::string> EngineServer::State::overview(JSON id) {
  EngineSnapshot snapshot = co_await engine.snapshot();
  std::string summary = "Parlorix " + std::string(ParlorixVersion::string) + ": " +
                        std::to_string(snapshot.accounts.size()) + " account(s), " +
                        std::to_string(snapshot.handles.size()) + " agent session(s)" +
                        (snapshot.paused ? ", agents stopped." : ".");
  JSON::Array accounts;
  for (const auto& account : snapshot.accounts)
    accounts.push_back(
        JSON::object({{"account", account.account}, {"state", account.state.text()}}));
  JSON::Array agents;
  for (const auto& handle : snapshot.handles) {
    agents.push_back(JSON::object({{"id", handle.id},
                                   {"label", handle.label},
                                   {"client", handle.client ? JSON(*handle.client) : JSON()}}));
  }
  JSON result = JSON::object({{"summary", std::move(summary)},
                              {"accounts", std::move(accounts)},
                              {"agents", std::move(agents)}});
  co_return JSON::object({{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}})
      .stringified(0);
}

EngineServer::EngineServer(Strand main, Services engine, PeerPolicy policy,
                           std::shared_ptr<Gate> ready)
    : state_(std::make_shared<State>(std::move(main), std::move(engine), std::move(ready))) {
  std::weak_ptr<State> weak = state_;
  LineSocketServer::Handlers handlers;
  // The socket server runs each connection on the connection's own strand,
  // so its lines come to the handlers there, in arrival order, and are
  // taken in at once: a cancellation read with the request before it finds
  // that request still queued or running, and a line costs no turn of the
  // strand's queue before its request starts.
  handlers.place = [weak](ClientID client) -> std::optional<Strand> {
    if (auto state = weak.lock()) return state->placed(client);
    return std::nullopt;
  };
  handlers.line = [weak](ClientID client, std::string text) {
    auto state = weak.lock();
    if (!state) return;
    auto connection = state->find(client);
    if (!connection) return;
    state->received(connection, std::move(text));
  };
  handlers.closed = [weak](ClientID client) {
    auto state = weak.lock();
    if (!state) return;
    auto connection = state->remove(client);
    if (!connection) return;
    asio::post(connection->strand, [connection] { State::drop(*connection); });
  };
  // A helper that closes its sending side still gets every answer to what
  // it sent, then the connection closes.
  handlers.ended = [weak](ClientID client) {
    auto state = weak.lock();
    if (!state) return;
    auto connection = state->find(client);
    if (!connection) return;
    const Strand& strand = connection->strand;
    asio::post(strand, [weak, connection] {
      if (auto state = weak.lock()) state->ended(connection);
    });
  };
  handlers.log = [](std::string line) { SystemLog::error("socket", line); };
  state_->server.emplace(state_->main.get_inner_executor(), std::move(policy), std::move(handlers),
                         maxOutbound, stallLimit);
}

EngineServer::~EngineServer() = default;

LineSocketServer& EngineServer::server() {
  return *state_->server;
}

void EngineServer::stop() {
  state_->stop();
}

std::optional<std::string> EngineServer::requestKey(std::string_view line) {
  auto value = parsed(line);
  return value ? keyOf(*value) : std::nullopt;
}

}  // namespace parlorix
