// The engine's side of the bridge socket above the line level: the
// hello/welcome handshake of every new connection, one MCP session per
// admitted connection, and the order in which each connection's lines are
// handled. A connection's requests run strictly one after another in arrival
// order, none before the engine's start task has finished; "ping" is answered
// beside a running request and "notifications/cancelled" is acted on at once.
// A cancelled request gets no reply, and its cancellation reaches the engine
// call it runs. A connection is read no faster than its lines are handled,
// and one whose peer ended its input is closed once everything it sent is
// answered and every answer written.
//
// Each connection's state lives on a strand of its own, where its socket is
// read and written, its lines are handled and its MCP session runs: in the
// application, the engine's strand (so that a tool call runs there in
// place). Given executors apart (Apart), a connection alone still runs there,
// and one that opens beside others on a strand of one of them, so that different
// sessions' reading, parsing, answers, JSON and writing run on several cores
// and only the engine's part of a call passes to the engine's strand and
// back. The socket server accepts on a strand of its own on the main
// strand's executor and places each connection on its strand there; the
// table of connections is shared by that strand, the connections' and
// stop() under a lock. The start task's gate is read on the main strand
// only. Construct, start and stop it from the main thread before anything
// runs, or on the main strand; stop() must not run on the socket server's
// strand. Neither waits for the socket server's strand. Each line is parsed
// once, when it arrives.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixApp/Gate.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixMCP/MCPSession.hpp"
#include "ParlorixTransport/LineSocketServer.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"

namespace parlorix {

class Engine;

class EngineServer final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // The executors apart from the main one.
  struct Apart {
    // Where each connection that opens beside others gets a strand, its
    // socket on that executor's reactor: on the one that has the fewest
    // such connections open (the first of those), so that each of them,
    // one thread each in the application, serves its share.
    std::vector<boost::asio::any_io_executor> pools;
  };

  // What the server needs of the engine: the tool calls and catalogue that
  // every session uses, and the snapshot that the command line's overview
  // reports.
  struct Services {
    MCPSession::Engine session;
    std::function<boost::asio::awaitable<EngineSnapshot>()> snapshot;
    // The strand a connection runs on while it is the only one; without it
    // each connection has a strand of its own on the main strand's executor.
    std::optional<Strand> sessions;
    // Where connections run apart from the main strand's executor; without
    // it everything runs there, and every connection as the first one does.
    std::optional<Apart> apart;
    // Optional: run on the engine's strand right after an answer given at
    // once there has been written, while the agent reads it.
    std::function<void()> afterAnswer;
  };

  // The services of the real engine; they keep it alive.
  static Services services(std::shared_ptr<Engine> engine,
                           std::optional<Apart> apart = std::nullopt);

  // Output of one client that may wait before it is written, and how long
  // it may make no progress, in seconds.
  static constexpr std::size_t maxOutbound = 268'435'456;
  static constexpr double stallLimit = 30;

  // `ready` is the engine's start task, a gate of the main strand; requests
  // wait until it is open (none lets them through at once).
  // Does not listen yet.
  EngineServer(Strand main, Services engine, PeerPolicy policy, std::shared_ptr<Gate> ready);
  // Does not stop the server: a started server must be stopped.
  ~EngineServer();
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  // The socket server, for start(at:). Throws what LineSocketServer::start
  // throws.
  LineSocketServer& server();

  // Stops accepting, closes every connection, removes the socket file and
  // cancels every request in flight; nothing is sent or handled afterwards.
  // Call it on the main strand (or from the main thread once nothing else
  // runs there). Only the first call does anything.
  void stop();

  // The request key of a line: the compact JSON of its "id" member (null
  // included), or nothing when the line is not a JSON object with an "id".
  static std::optional<std::string> requestKey(std::string_view line);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlorix
