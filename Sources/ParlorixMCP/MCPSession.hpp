// One MCP (JSON-RPC 2.0) conversation with one bridge helper: it answers the
// lifecycle, listing and resource methods itself and hands tool calls to the
// engine. It turns one incoming line into one compact reply line (without the
// line feed) or into nothing for a notification; it never touches the socket,
// and ordering, cancellation and sending belong to whoever feeds it lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/Envelope.hpp"

namespace parlorix {

class MCPSession {
 public:
  // What the session needs of the engine, and nothing more, so that it does
  // not depend on the engine module. The engine host fills it from the real
  // engine and its catalogue:
  //
  //   MCPSession::Engine{
  //       .call = [engine](std::string name, hublet::JSON arguments,
  //                        std::optional<std::string> client) {
  //         return engine->call(std::move(name), std::move(arguments), std::move(client));
  //       },
  //       .tools = [] { return Catalogue::json(); }};
  //
  // The `call` lambda must only return the engine's awaitable, not be a
  // coroutine itself: a coroutine lambda's captures die with the lambda call.
  struct Engine {
    // One tool call: the tool's name, its arguments as the client sent them
    // (any JSON kind, unchecked) and the client's name. Must never throw: every
    // outcome, failures and unknown tools included, is an envelope. It is
    // awaited in the caller's coroutine, so cancelling the awaiting
    // handle() reaches it.
    std::function<boost::asio::awaitable<Envelope>(std::string name, hublet::JSON arguments,
                                                   std::optional<std::string> client)>
        call;
    // The tools/list array of tool definitions.
    std::function<hublet::JSON()> tools;
    // Optional, both or neither: whether a tool's call never waits, and
    // such a call done at once, as `call` would do it. Called only from
    // handleNow(), on the session's strand.
    std::function<bool(std::string_view name)> answersNow;
    std::function<Envelope(std::string name, hublet::JSON arguments,
                           std::optional<std::string> client)>
        callNow;
  };

  // The protocol versions initialize accepts, the default first.
  static constexpr std::string_view protocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                          "2024-11-05"};
  // The versions of the newer form, where each request names its version in
  // its "_meta".
  static constexpr std::string_view modernVersions[] = {"2026-07-28"};
  // Ready to tell clients that the tool list changed; nothing sends it yet.
  static constexpr std::string_view toolsChanged =
      R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

  // JSON-RPC error codes.
  static constexpr std::int64_t parseError = -32700;
  static constexpr std::int64_t invalidRequest = -32600;
  static constexpr std::int64_t methodNotFound = -32601;
  static constexpr std::int64_t invalidParams = -32602;
  static constexpr std::int64_t resourceNotFound = -32002;
  static constexpr std::int64_t unsupportedVersion = -32022;

  // The session runs on a strand of `executor`. `clientName` is the name the
  // hello announced, if any; initialize and the newer form may replace it.
  MCPSession(boost::asio::any_io_executor executor, Engine engine,
             std::optional<std::string> clientName = std::nullopt);
  // The session runs on this very strand (the engine's, so that a tool call
  // need not pass from one strand to another and back).
  MCPSession(boost::asio::strand<boost::asio::any_io_executor> strand, Engine engine,
             std::optional<std::string> clientName = std::nullopt);
  MCPSession(const MCPSession&) = delete;
  MCPSession& operator=(const MCPSession&) = delete;

  // Answers one line: the reply line, or nothing for a notification. Runs on
  // the session's strand but leaves it while a tool call waits for the
  // engine, so a ping may be answered beside a running tool call. The caller
  // keeps the session alive until the returned awaitable completes. Throws
  // nothing of its own.
  boost::asio::awaitable<std::optional<std::string>> handle(std::string line);
  // The same in the caller's own coroutine, which must run on the session's
  // strand: nothing is spawned, and the caller's cancellation reaches the
  // tool call. For a caller that gives each request a task of its own
  // there, the hop of handle() would be a second one for nothing. The
  // second is for a line its caller has parsed already (into `request`), so
  // that it is not parsed twice.
  boost::asio::awaitable<std::optional<std::string>> handleHere(std::string line);
  boost::asio::awaitable<std::optional<std::string>> handleParsedHere(hublet::JSON request);
  // The same answer given at once, for a request that needs no wait: any
  // but a tools/call whose tool would wait (as the engine's answersNow
  // says). For a request that would wait, or an engine without callNow,
  // nothing, and `request` is left as it was. Runs on the session's strand.
  std::optional<std::optional<std::string>> handleNow(hublet::JSON& request);
  // The session's strand, where its answers run.
  boost::asio::any_io_executor executor() const { return strand_; }

  // The name passed to every tool call. Read it on the session's strand, or
  // while no handle() is running.
  const std::optional<std::string>& clientName() const { return clientName_; }

  // {"name":"parlorix","title":"Parlorix","version":<the application's version>}
  static hublet::JSON serverInfo();
  // The tools/call result of an envelope: its text as the content, its JSON
  // without "text" as the structured content, and whether it failed.
  static hublet::JSON content(const Envelope& envelope);
  // The same, moving the envelope's data into the answer.
  static hublet::JSON content(Envelope&& envelope);
  // {"jsonrpc":"2.0","id":id,"result":result}, compact.
  static std::string result(const hublet::JSON& id, hublet::JSON result);
  // {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}, compact.
  static std::string error(const hublet::JSON& id, std::int64_t code, std::string_view message);
  // The client's name from a client-info object (null when there is none):
  // its string "title", else its string "name", on one line and cut to 60
  // characters; nothing when neither is a string or the text is empty.
  static std::optional<std::string> name(const hublet::JSON* clientInfo);
  // The reply to a read of `uri`: the guide for its exact URI, else the error
  // `notFound` with "Unknown resource".
  static std::string read(const hublet::JSON& id, std::string_view uri, std::int64_t notFound);

 private:
  // A tool call a request asks for.
  struct ToolCall {
    hublet::JSON id;
    std::string name;
    hublet::JSON arguments;
    // In the newer form, whose results say they are complete.
    bool completed = false;
  };
  // What a request comes to before any tool runs: its reply line (nothing
  // for a notification), or the tool call that gives it.
  struct Step {
    std::optional<std::string> reply;
    std::optional<ToolCall> call;
  };
  static Step reply(std::optional<std::string> line);
  // The tool a tools/call request names, of either form, or nothing.
  static const std::string* toolOf(const hublet::JSON& request);
  // Everything but the tool's own run, one way for handleNow() and
  // handleParsedHere() alike.
  Step dispatch(hublet::JSON request);
  Step modern(const hublet::JSON& id, const std::string& method, hublet::JSON& params,
              const std::string& version);
  // The tool call, or its invalid-params error line. Moves the arguments
  // out of `params`.
  static Step callTool(const hublet::JSON& id, hublet::JSON& params, bool completed);
  // The reply line of a tool's envelope.
  static std::string answer(const ToolCall& call, Envelope envelope);
  // The same for a call of the older form: result(id, content(envelope)).
  static std::string toolReply(const hublet::JSON& id, Envelope&& envelope);
  void learnName(const hublet::JSON* clientInfo);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Engine engine_;
  std::optional<std::string> clientName_;
};

}  // namespace parlorix
