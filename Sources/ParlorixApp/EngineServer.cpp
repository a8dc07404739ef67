#include "ParlorixApp/EngineServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <unordered_map>
#include <unordered_set>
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

EngineServer::Services EngineServer::services(std::shared_ptr<Engine> engine) {
  Services services;
  // Only hands back the engine's awaitable: the call runs in the awaiting
  // coroutine, so cancelling that reaches the call and its approval cards.
  services.session.call = [engine](std::string name, JSON arguments,
                                   std::optional<std::string> client) {
    return engine->call(std::move(name), std::move(arguments), std::move(client));
  };
  services.session.tools = [] { return Catalogue::json(); };
  // The snapshot is read on the engine's strand, where its state lives.
  services.snapshot = [engine]() { return hop(engine->executor(), readSnapshot(engine)); };
  // The application's io_context has one thread, so strands of their own
  // let sessions run beside nothing: on the engine's strand a tool call runs
  // in place instead of passing to that strand and back.
  services.sessions = engine->executor();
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
  struct Running {
    std::optional<std::string> key;
    // Emitted on the session's strand, where the request runs.
    std::shared_ptr<HopCancellation> cancellation;
    // Tells one request of a connection apart from the next one.
    std::uint64_t serial = 0;
    bool cancelled = false;
  };

  State(Strand main, Services engine, std::shared_ptr<Gate> ready)
      : main(std::move(main)), engine(std::move(engine)), ready(std::move(ready)) {}

  Strand main;
  Services engine;
  std::optional<LineSocketServer> server;
  std::unordered_map<ClientID, std::shared_ptr<MCPSession>> sessions;
  std::unordered_set<ClientID> commandLine;
  std::unordered_map<ClientID, std::deque<Queued>> inbox;
  std::unordered_set<ClientID> busy;
  std::unordered_map<ClientID, Running> running;
  std::shared_ptr<Gate> ready;
  bool stopped = false;
  std::uint64_t nextRequest = 0;
  // Connections whose input ended: closed once everything they sent is
  // answered.
  std::unordered_set<ClientID> ending;
  // Pings being answered beside a connection's queue.
  std::unordered_map<ClientID, int> pinging;

  std::shared_ptr<MCPSession> session(ClientID client) const {
    auto it = sessions.find(client);
    return it == sessions.end() ? nullptr : it->second;
  }
  bool isReady() const { return !ready || ready->isOpen(); }

  void received(std::string line, ClientID client);
  void ended(ClientID client);
  void finishIfDone(ClientID client);
  // A line handed on by the socket server has been handled, so the
  // connection may be read further.
  void release(ClientID client, std::size_t bytes) { server->release(client, bytes); }
  void cancel(const JSON* id, ClientID client);
  void closed(ClientID client);
  void stop();
  void refuse(ClientID client, std::string message, std::string hint);
  void handshake(const std::string& line, ClientID client);

  // Each coroutine takes its own reference to the state.
  asio::awaitable<void> drain(std::shared_ptr<State> self, ClientID client);
  asio::awaitable<void> process(std::shared_ptr<State> self, Queued queued, ClientID client);
  asio::awaitable<void> ping(std::shared_ptr<State> self, std::shared_ptr<MCPSession> session,
                             std::string line, ClientID client);
  asio::awaitable<std::string> overview(JSON id);
};

void EngineServer::State::received(std::string line, ClientID client) {
  if (stopped) return;
  Queued queued{{}, parsed(line), std::nullopt};
  const JSON* value = queued.request && queued.request->objectValue() ? &*queued.request : nullptr;
  if (value) queued.key = keyOf(*value);
  if (auto current = session(client); current && value) {
    if (const std::string* method = methodOf(*value)) {
      if (*method == "notifications/cancelled") {
        const JSON* params = (*value)["params"];
        cancel(params ? (*params)["requestId"] : nullptr, client);
        release(client, line.size());
        return;
      }
      if (*method == "ping" && value->objectValue()->has("id")) {
        pinging[client] += 1;
        spawnLogged(main, ping(shared_from_this(), std::move(current), std::move(line), client),
                    "socket", taskFailed);
        return;
      }
    }
  }
  queued.line = std::move(line);
  std::deque<Queued>& queue = inbox[client];
  // A line that waits behind others keeps its bytes and key only: its parsed
  // form takes several times the bytes that the socket's budget counts for
  // it, and a connection may keep hundreds waiting. It is parsed again when
  // its turn comes; a connection's next request, the usual case, is not.
  if (!queue.empty() || busy.contains(client)) queued.request.reset();
  queue.push_back(std::move(queued));
  if (busy.insert(client).second)
    spawnLogged(main, drain(shared_from_this(), client), "socket", taskFailed);
}

asio::awaitable<void> EngineServer::State::drain([[maybe_unused]] std::shared_ptr<State> self,
                                                 ClientID client) {
  for (;;) {
    if (stopped) break;
    auto queue = inbox.find(client);
    if (queue == inbox.end() || queue->second.empty()) break;
    // The wait comes before the line is taken, so a cancellation notice that
    // arrives meanwhile still finds the request queued and removes it. A
    // connection without a session is handshaking: its hello never waits.
    if (session(client) && !isReady()) {
      co_await ready->wait();
      continue;
    }
    Queued line = std::move(queue->second.front());
    queue->second.pop_front();
    const std::size_t bytes = line.line.size();
    // A line that fails is that line's loss only: the connection's later
    // lines are still handled, and busy is cleared when the loop ends.
    try {
      co_await process(self, std::move(line), client);
    } catch (...) {
      logFailure("socket", taskFailed, std::current_exception());
    }
    // Only now is the connection read further: no faster than its requests
    // are answered.
    if (!stopped) release(client, bytes);
  }
  busy.erase(client);
  finishIfDone(client);
}

void EngineServer::State::ended(ClientID client) {
  if (stopped) return;
  ending.insert(client);
  finishIfDone(client);
}

void EngineServer::State::finishIfDone(ClientID client) {
  if (stopped || !ending.contains(client) || busy.contains(client)) return;
  if (auto queue = inbox.find(client); queue != inbox.end() && !queue->second.empty()) return;
  if (auto pings = pinging.find(client); pings != pinging.end() && pings->second > 0) return;
  ending.erase(client);
  // Answers may still wait for a slow reader: they are written first.
  server->finish(client);
}

asio::awaitable<void> EngineServer::State::process([[maybe_unused]] std::shared_ptr<State> self,
                                                   Queued queued, ClientID client) {
  if (stopped) co_return;
  auto current = session(client);
  if (!current) {
    handshake(queued.line, client);
    co_return;
  }

  // GCC 12 mishandles variables of an if statement's initialiser, and
  // temporaries of a conditional expression, around a co_await: the overview
  // request is recognised first and its id copied into a plain variable.
  std::optional<JSON> overviewID =
      commandLine.contains(client) ? overviewRequest(queued.line) : std::nullopt;
  if (overviewID) {
    std::string reply = co_await overview(std::move(*overviewID));
    if (!stopped) server->send(client, std::move(reply));
    co_return;
  }

  auto cancellation = std::make_shared<HopCancellation>(current->executor());
  const std::uint64_t serial = ++nextRequest;
  running.insert_or_assign(client, Running{queued.key, cancellation, serial, false});
  // The request runs as a task of its own on the session's strand with its
  // own cancellation, so a cancellation reaches the engine call inside it
  // without touching this drain.
  std::optional<std::string> reply;
  std::exception_ptr failure;
  // A line that did not parse goes as it came, for the session's own error.
  asio::awaitable<std::optional<std::string>> handling =
      queued.request ? current->handleParsed(std::move(*queued.request), cancellation)
                     : current->handle(std::move(queued.line), cancellation);
  try {
    reply = co_await std::move(handling);
  } catch (...) {
    failure = std::current_exception();
  }
  bool cancelled = true;
  if (auto entry = running.find(client); entry != running.end() && entry->second.serial == serial) {
    cancelled = entry->second.cancelled;
    running.erase(entry);
  }
  logFailure("socket", taskFailed, failure);
  if (stopped || cancelled || failure || !reply) co_return;
  server->send(client, std::move(*reply));
}

asio::awaitable<void> EngineServer::State::ping([[maybe_unused]] std::shared_ptr<State> self,
                                                std::shared_ptr<MCPSession> pinged,
                                                std::string line, ClientID client) {
  const std::size_t bytes = line.size();
  if (ready) co_await ready->wait();
  std::optional<std::string> reply;
  if (!stopped && session(client) == pinged) reply = co_await pinged->handle(std::move(line));
  if (stopped) co_return;
  if (reply) server->send(client, std::move(*reply));
  release(client, bytes);
  if (auto pings = pinging.find(client); pings != pinging.end() && --pings->second <= 0)
    pinging.erase(pings);
  finishIfDone(client);
}

void EngineServer::State::handshake(const std::string& line, ClientID client) {
  auto message = Handshake::parse(line);
  const auto* hello = message ? std::get_if<Handshake::Hello>(&*message) : nullptr;
  if (!hello) {
    refuse(client, "Expected a Parlorix hello first.", "Connect through the parlorix helper.");
    return;
  }
  if (!ParlorixVersion::isCompatible(hello->version)) {
    refuse(client,
           "The helper is version " + hello->version + "; Parlorix is " +
               std::string(ParlorixVersion::string) + ".",
           std::string(hint(ErrorCode::version)));
    return;
  }
  std::optional<std::string> name;
  if (hello->client != "unknown client") name = hello->client;
  sessions.insert_or_assign(
      client, engine.sessions
                  ? std::make_shared<MCPSession>(*engine.sessions, engine.session, std::move(name))
                  : std::make_shared<MCPSession>(main.get_inner_executor(), engine.session,
                                                 std::move(name)));
  if (hello->role && *hello->role == Handshake::commandLine) commandLine.insert(client);
  // Only a helper that asks hears the offer; every other one gets the plain
  // welcome and relays.
  if (Handoff::offers(line))
    server->offerHandoff(client, Handoff::offering(Handshake::welcome()));
  else
    server->send(client, Handshake::welcome());
}

void EngineServer::State::refuse(ClientID client, std::string message, std::string hint) {
  server->send(client, Handshake::refused(
                           ParlorixError(ErrorCode::version, std::move(message), std::move(hint))));
  server->finish(client);
}

void EngineServer::State::cancel(const JSON* id, ClientID client) {
  if (!id) return;
  const std::string key = id->stringified(0);
  if (auto queue = inbox.find(client); queue != inbox.end()) {
    std::erase_if(queue->second, [&](const Queued& queued) {
      if (queued.key != key) return false;
      release(client, queued.line.size());
      return true;
    });
  }
  if (auto entry = running.find(client); entry != running.end() && entry->second.key == key) {
    entry->second.cancelled = true;
    entry->second.cancellation->cancel();
  }
}

void EngineServer::State::closed(ClientID client) {
  inbox.erase(client);
  if (auto entry = running.find(client); entry != running.end()) {
    auto cancellation = entry->second.cancellation;
    running.erase(entry);
    cancellation->cancel();
  }
  sessions.erase(client);
  commandLine.erase(client);
  ending.erase(client);
  pinging.erase(client);
}

void EngineServer::State::stop() {
  if (stopped) return;
  stopped = true;
  server->stop();
  for (auto& [client, entry] : running)
    entry.cancellation->cancel();
  running.clear();
  sessions.clear();
  inbox.clear();
  busy.clear();
  commandLine.clear();
  ending.clear();
  pinging.clear();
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
  handlers.opened = [](ClientID, const Peer&) {};
  // The handlers run on the socket server's strand and only hand each event
  // to the main strand; posts to one strand run in the order they were made,
  // so every connection's lines stay in arrival order. A line is deferred:
  // the thread that read it goes on with it once the socket strand's turn
  // ends, rather than waking another thread for it.
  handlers.line = [weak](ClientID client, std::string text) {
    auto state = weak.lock();
    if (!state) return;
    asio::defer(state->main, [weak, client, text = std::move(text)]() mutable {
      if (auto state = weak.lock()) state->received(std::move(text), client);
    });
  };
  handlers.closed = [weak](ClientID client) {
    auto state = weak.lock();
    if (!state) return;
    asio::post(state->main, [weak, client] {
      if (auto state = weak.lock()) state->closed(client);
    });
  };
  // A helper that closes its sending side still gets every answer to what
  // it sent, then the connection closes.
  handlers.ended = [weak](ClientID client) {
    auto state = weak.lock();
    if (!state) return;
    asio::post(state->main, [weak, client] {
      if (auto state = weak.lock()) state->ended(client);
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
