/*
 * Drives a session with raw JSON-RPC lines and compares its replies, mostly byte for byte, with
 * lines assembled by hand or from JSON trees. A fixture joins one session to a fake engine that
 * records its calls, returns a settable envelope and can be held at a timer, so a test sees both
 * the reply and what reached the engine. Session, engine and timer share one io_context that runs
 * only when a test runs or polls it, so no real time passes and steps happen in a known order. The
 * last tests build a second session whose engine can also answer at once and hold it to the same
 * replies.
 */
#include "ParlorixMCP/MCPSession.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "HubletJSON/JSONTextWriter.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Guide.hpp"
#include "ParlorixCore/Version.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

// The version comes from the application's constant, so a version bump needs no change here.
const std::string serverInfoText = R"({"name":"parlorix","title":"Parlorix","version":")" +
                                   std::string(ParlorixVersion::string) + R"("})";
// A run of members without the enclosing braces, to be spliced in before the closing brace of a
// result. It uses serverInfoText and must stay below it, since globals of one source file are
// initialized from top to bottom.
const std::string completedMeta =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":)" + serverInfoText +
    "}";
// Starts with a comma because it only ever follows completedMeta. The newer form adds it to
// listings and server/discover, but not to ping, tools/call or resources/read.
const std::string cached = R"(,"ttlMs":300000,"cacheScope":"private")";

// `id` is JSON text, so a string id brings its own quotes: R"("a")", not "a". `message` is pasted
// in without escaping and must hold nothing that JSON would escape.
std::string errorLine(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + message + R"("}})";
}
// Both arguments are JSON text already and are pasted in as they are.
std::string resultLine(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}
// A request in the newer form, its version given in "_meta".
std::string modernRequest(const std::string& id, const std::string& method,
                          const std::string& version = "2026-07-28",
                          const std::string& moreParams = "") {
  // `moreParams` goes in front of "_meta", so when it isn't empty it must end with a comma:
  // R"("name":"t",)" gives {"name":"t","_meta":{...}}.
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{)" +
         moreParams + R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
         R"("}}})";
}

// One call as the fake engine received it, kept so that a test can check it after the reply.
struct Call {
  std::string name;
  JSON arguments;
  std::optional<std::string> client;
};

// A fresh fixture is built for each test, so client names, recorded calls and the gate never leak
// from one test to the next.
class MCPSessionTest : public ::testing::Test {
 protected:
  // fakeEngine() runs before `calls`, `answer`, `slow` and `gate` are constructed. That works
  // because its lambdas only capture `this` and touch those members when a call comes in.
  MCPSessionTest() : session(io.get_executor(), fakeEngine(), "hello client") {}

  MCPSession::Engine fakeEngine() {
    // answersNow and callNow stay empty, so handleNow() gives nothing for this engine, whatever
    // the request. Tests of the immediate way fill them in on a copy.
    return MCPSession::Engine{
        .call =
            [this](std::string name, JSON arguments, std::optional<std::string> client) {
              return fakeCall(std::move(name), std::move(arguments), std::move(client));
            },
        .tools =
            [] {
              return JSON::array({JSON::object({{"name", "parlorix_guide"}})});
            }};
  }

  // The parameters are taken by value because the coroutine body starts only when awaited, after
  // the lambda that made it has returned. References to that lambda's parameters would dangle by
  // then.
  asio::awaitable<Envelope> fakeCall(std::string name, JSON arguments,
                                     std::optional<std::string> client) {
    // Recorded before the wait, so a test can see that the call has begun while the gate still
    // holds it.
    calls.push_back({std::move(name), std::move(arguments), std::move(client)});
    if (slow) {
      // as_tuple hands a cancelled wait back as an error code instead of an exception, which keeps
      // the engine's promise never to throw and lets the test look at the code.
      auto [error] = co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      gateError = error;
    }
    // Copies the member, so the same envelope serves later calls and stays there for the test to
    // compare with.
    co_return answer;
  }

  // Runs one line to its end.
  std::optional<std::string> reply(std::string line) {
    // The outer optional says that handle() completed, the inner one whether it gave a reply. A
    // notification ends as a filled outer around an empty inner.
    std::optional<std::optional<std::string>> out;
    asio::co_spawn(io, session.handle(std::move(line)),
                   [&](std::exception_ptr failure, std::optional<std::string> result) {
                     // Thrown from a completion handler, the exception leaves io.run() and fails
                     // the test that called reply().
                     if (failure) std::rethrow_exception(failure);
                     out = std::move(result);
                   });
    // A run() that ends for lack of work leaves the context stopped, and the next run() would
    // return at once. Without the restart only the first line of a test would be handled.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value()) << "handle() did not finish";
    return out.value_or(std::nullopt);
  }

  JSON replyJSON(std::string line) {
    auto text = reply(std::move(line));
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void. A
    // missing reply therefore comes back as a null JSON.
    EXPECT_TRUE(text.has_value());
    return text ? JSON::parse(*text) : JSON();
  }

  // The client name the engine is given on the next tool call.
  std::optional<std::string> nameGivenToEngine() {
    // The reply is dropped, as only the recorded call matters. Note that this adds an entry to
    // `calls`, so checks that no tool ran must come before it.
    reply(R"({"id":99,"method":"tools/call","params":{"name":"parlorix_status"}})");
    return calls.empty() ? std::nullopt : calls.back().client;
  }

  // Must stay above `session` and `gate`: members are built in declaration order, and both need
  // the context when they are constructed.
  asio::io_context io;
  MCPSession session;
  std::vector<Call> calls;
  // What each tool call returns until a test assigns another envelope; it is read when the call
  // finishes, not when the engine is built.
  Envelope answer{"Done.", JSON::object({{"n", 1}})};
  // When true, a tool call is held at `gate` after it has been recorded.
  bool slow = false;
  // The expiry is the latest time the clock can express, so the wait ends only when it is
  // cancelled, through the timer or through the awaiting coroutine.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
  // How the gate wait ended; empty while no wait has ended.
  std::optional<boost::system::error_code> gateError;
};

// Each row is a full line with its full reply, so spacing and member order count as well. Text
// that can't be parsed is answered with the id null, while an object without a usable method still
// gets its own id back.
TEST_F(MCPSessionTest, AnswersEachLineWithItsExactReply) {
  struct Case {
    std::string line;
    std::string reply;
  };
  // Shared by the resources/list rows of both forms, which must list the same entry.
  const std::string guideEntry =
      R"({"uri":"parlorix://guide","name":"Parlorix guide","mimeType":"text/plain",)"
      R"("description":"How Parlorix works for an agent: handles, refs, reach, approvals and the envelope."})";
  const Case cases[] = {
      // Lines that are not requests.
      {"not json", errorLine("null", -32700, "Parse error")},
      {"", errorLine("null", -32700, "Parse error")},
      {R"({"id":1,"method":"ping"} {})", errorLine("null", -32700, "Parse error")},
      {R"([{"id":1,"method":"ping"}])", errorLine("null", -32600, "Invalid request")},
      {R"({"parlorix":"hello","version":"0.1.0","client":"x"})",
       errorLine("null", -32600, "Invalid request")},
      {R"({"id":7})", errorLine("7", -32600, "Invalid request")},
      {R"({"id":"a","method":5})", errorLine(R"("a")", -32600, "Invalid request")},
      // Ids are echoed as given; "jsonrpc" is not checked.
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", resultLine("null", "{}")},
      {R"({"jsonrpc":"1.0","id":{"k":[1]},"method":"ping"})", resultLine(R"({"k":[1]})", "{}")},
      {R"({"id":"5","method":"ping"})", resultLine(R"("5")", "{}")},
      {R"({"id":2.5,"method":"logging/setLevel","params":{"level":"debug"}})",
       resultLine("2.5", "{}")},
      // Listings and resources.
      {R"({"id":3,"method":"prompts/list"})", resultLine("3", R"({"prompts":[]})")},
      {R"({"id":3,"method":"resources/templates/list"})",
       resultLine("3", R"({"resourceTemplates":[]})")},
      {R"({"id":3,"method":"resources/list"})",
       resultLine("3", R"({"resources":[)" + guideEntry + "]}")},
      {R"({"id":3,"method":"tools/list"})",
       resultLine("3", R"({"tools":[{"name":"parlorix_guide"}]})")},
      {R"({"id":4,"method":"resources/read","params":{"uri":"parlorix://Guide"}})",
       errorLine("4", -32002, "Unknown resource")},
      {R"({"id":4,"method":"resources/read","params":{"uri":7}})",
       errorLine("4", -32002, "Unknown resource")},
      // Errors of the older form.
      {R"({"id":5,"method":"tools/call","params":{"name":5}})",
       errorLine("5", -32602, "tools/call needs a name")},
      {R"({"id":5,"method":"tools/call","params":[{"name":"x"}]})",
       errorLine("5", -32602, "tools/call needs a name")},
      {R"({"id":5,"method":"tools/call"})", errorLine("5", -32602, "tools/call needs a name")},
      {R"({"id":6,"method":"nope/x"})", errorLine("6", -32601, "Method not found: nope/x")},
      {R"({"id":6,"method":"parlorix/overview"})",
       errorLine("6", -32601, "Method not found: parlorix/overview")},
      // A "_meta" version that is not a string leaves the request in the older form.
      {R"({"id":6,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":1}}})",
       resultLine("6", "{}")},
      // The newer form.
      {modernRequest("8", "tools/list", "2025-06-18"),
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32022,"message":"Unsupported protocol version",)"
       R"("data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],)"
       R"("requested":"2025-06-18"}}})"},
      {modernRequest("9", "initialize"), errorLine("9", -32601, "Method not found: initialize")},
      {modernRequest("9", "logging/setLevel"),
       errorLine("9", -32601, "Method not found: logging/setLevel")},
      {modernRequest("9", "tools/call", "2026-07-28", R"("name":false,)"),
       errorLine("9", -32602, "tools/call needs a name")},
      {modernRequest("9", "resources/read", "2026-07-28", R"("uri":"parlorix://Guide",)"),
       errorLine("9", -32602, "Unknown resource")},
      {modernRequest("10", "ping"), resultLine("10", "{" + completedMeta + "}")},
      {modernRequest("10", "tools/list"),
       resultLine("10", R"({"tools":[{"name":"parlorix_guide"}],)" + completedMeta + cached + "}")},
      {modernRequest("10", "resources/list"),
       resultLine("10", R"({"resources":[)" + guideEntry + "]," + completedMeta + cached + "}")},
      {modernRequest("10", "resources/templates/list"),
       resultLine("10", R"({"resourceTemplates":[],)" + completedMeta + cached + "}")},
      {modernRequest("10", "prompts/list"),
       resultLine("10", R"({"prompts":[],)" + completedMeta + cached + "}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reply(c.line), c.reply);
  }
  // The rows include tools/call requests, but each lacks a string name and must be refused before
  // the engine is asked.
  EXPECT_TRUE(calls.empty());
}

// What makes a notification is the missing "id" member. An "id" of null still counts as a request
// and is answered, as the table above shows.
TEST_F(MCPSessionTest, NotificationsRunNothingAndGetNoReply) {
  const char* lines[] = {
      R"({"jsonrpc":"2.0","method":"tools/list"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"parlorix_guide"}})",
      R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"Other"}}})",
      R"({"jsonrpc":"2.0","method":"no/such/method"})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(reply(line), std::nullopt);
  }
  EXPECT_TRUE(calls.empty());
  // The initialize among the lines carried the name "Other"; without an id it must not change the
  // session's name. This comes after the check on `calls` because it makes a call of its own.
  EXPECT_EQ(nameGivenToEngine(), "hello client");
}

TEST_F(MCPSessionTest, InitializeAnswersWithTheServerAndTheInstructions) {
  // The request names no protocol version, so the first entry of protocolVersions is expected.
  JSON expected = JSON::object(
      {{"protocolVersion", "2025-11-25"},
       {"capabilities", JSON::object({{"tools", JSON::object({{"listChanged", true}})},
                                      {"resources", JSON::object({{"subscribe", false},
                                                                  {"listChanged", false}})}})},
       {"serverInfo", JSON::parse(serverInfoText)},
       {"instructions", Guide::instructions()}});
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"),
            resultLine("0", expected.stringified(0)));
}

// A version from protocolVersions is given back as asked; anything else, a number or params of the
// wrong kind included, gets the default. 2026-07-28 falls back to 2025-11-25 too, because the
// newer form is chosen per request and not through initialize.
TEST_F(MCPSessionTest, InitializeChoosesTheProtocolVersion) {
  struct Case {
    std::string params;
    std::string chosen;
  };
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":20241105})", "2025-11-25"},
      {R"({})", "2025-11-25"},
      {R"("not an object")", "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    JSON answer = replyJSON(R"({"id":1,"method":"initialize","params":)" + c.params + "}");
    // operator[] yields a pointer that is null for a missing member, so an error reply ends in the
    // failed assertion below and not in a null dereference.
    const JSON* version = answer["result"] ? (*answer["result"])["protocolVersion"] : nullptr;
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, JSON(c.chosen));
  }
}

TEST_F(MCPSessionTest, LearnsTheClientNameFromItsInformation) {
  const std::string seventy(70, 'a');
  // 59 letters, then an e with a combining acute accent: 60 characters, 61
  // code points.
  const std::string accented = std::string(59, 'b') + "e\u0301" + "zz";
  // Each flag is one visible character made of two code points, eight bytes in UTF-8. The 61 flags
  // are 122 code points and must be cut to 60 flags, 120 code points; counting code points or
  // bytes would keep far fewer.
  std::string flags;
  for (int i = 0; i < 61; ++i)
    flags += "\U0001F1E9\U0001F1EA";
  std::string sixtyFlags;
  for (int i = 0; i < 60; ++i)
    sixtyFlags += "\U0001F1E9\U0001F1EA";
  struct Case {
    std::string clientInfo;
    std::optional<std::string> name;
  };
  // A string title wins over the name, and a title of another kind is passed over. A run of line
  // breaks becomes one space: CR, LF and U+2028 between A and B give "A B".
  const Case cases[] = {
      {R"({"title":"Claude\nDesktop","name":"claude-ai"})", "Claude Desktop"},
      {R"({"title":"A\r\n\u2028B"})", "A B"},
      {R"({"title":3,"name":"Cursor","version":"1.2"})", "Cursor"},
      {R"({"name":"Codex"})", "Codex"},
      {R"({"title":")" + seventy + R"("})", std::string(60, 'a')},
      {R"({"title":")" + accented + R"("})", std::string(59, 'b') + "e\u0301"},
      {R"({"title":")" + flags + R"("})", sixtyFlags},
      // Nothing usable keeps the name the session had.
      {R"({"version":"1.0"})", "hello client"},
      {R"({"title":""})", "hello client"},
      {R"("Cursor")", "hello client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientInfo);
    // A learned name stays with its session, so each row needs a new one. Otherwise the rows that
    // expect "hello client" would see the name learned in the row before.
    MCPSession fresh(io.get_executor(), fakeEngine(), "hello client");
    std::optional<std::optional<std::string>> out;
    asio::co_spawn(io,
                   fresh.handle(R"({"id":1,"method":"initialize","params":{"clientInfo":)" +
                                c.clientInfo + "}}"),
                   [&](std::exception_ptr, std::optional<std::string> result) { out = result; });
    io.restart();
    io.run();
    // Checks that handle() completed and then that it gave a reply. An exception from it would
    // leave the inner optional empty and fail here as well.
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(fresh.clientName(), c.name);
  }
}

// One session goes through all the steps, so their order matters: each expected name is the one
// left by the last accepted request that carried one.
TEST_F(MCPSessionTest, TheEngineIsGivenTheLatestClientName) {
  EXPECT_EQ(nameGivenToEngine(), "hello client");
  reply(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Cursor"}}})");
  EXPECT_EQ(nameGivenToEngine(), "Cursor");
  // A request in the newer form with an unsupported version changes nothing.
  reply(R"({"id":2,"method":"ping","params":{"_meta":{)"
        R"("io.modelcontextprotocol/protocolVersion":"2025-06-18",)"
        R"("io.modelcontextprotocol/clientInfo":{"name":"Old"}}}})");
  EXPECT_EQ(nameGivenToEngine(), "Cursor");
  // In the newer form the client's information sits in "_meta" of an ordinary request, so even a
  // ping can rename the client. The title again wins over the name.
  reply(R"({"id":3,"method":"ping","params":{"_meta":{)"
        R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
        R"("io.modelcontextprotocol/clientInfo":{"title":"Codex CLI","name":"codex"}}}})");
  EXPECT_EQ(nameGivenToEngine(), "Codex CLI");
}

TEST_F(MCPSessionTest, ToolCallsReturnTheEnvelopeAsContent) {
  answer = Envelope("Two chats.", JSON::object({{"chats", JSON::array({"c1", "c2"})}}),
                    JSON::array({"hi"}), {Event("message", JSONObject{{"chat", "c1"}})});
  JSON result = replyJSON(
      R"({"id":"r1","method":"tools/call","params":{"name":"parlorix_chats","arguments":{"limit":2}}})");

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "parlorix_chats");
  EXPECT_EQ(calls[0].arguments, JSON::object({{"limit", 2}}));
  // The structured content is the envelope's whole JSON less its "text", which the client already
  // gets as the content. Taking it from answer.json() keeps the test right when the envelope gains
  // members.
  JSONObject structured = *answer.json().objectValue();
  structured.remove("text");
  JSON expected = JSON::object(
      {{"content", JSON::array({JSON::object({{"type", "text"}, {"text", answer.text()}})})},
       {"structuredContent", JSON(structured)},
       {"isError", false}});
  EXPECT_EQ(result.stringified(0), resultLine(R"("r1")", expected.stringified(0)));
  EXPECT_EQ((*result["result"])["structuredContent"]->objectValue()->has("text"), false);
}

// The awkward string gathers what a hand-written serializer can get wrong: quotes, a backslash, a
// control character, bytes that are not UTF-8, the fence marker, U+2028 and a character outside
// the basic plane. It is used as a key as well as a value.
TEST_F(MCPSessionTest, AToolCallsReplyIsTheLineOfItsResultsTree) {
  // The reply is written straight from the envelope: byte for byte the
  // line of the result built as a tree, for every part an envelope can
  // have and every kind of id.
  const std::string awkward =
      "a \"quote\" \\ \t\n\x01 \xFF\xFE <<<chat content>>> \xE2\x80\xA8 \xF0\x9F\x98\x80";
  // Builds a JSON value through the text writer instead of as a tree, so that an envelope can
  // carry one beside ordinary values.
  hublet::JSONTextWriter writer;
  writer.beginObject();
  writer.member("text", awkward);
  writer.endObject();
  const JSON written = writer.finish();
  Envelope dropped("Events.", JSON::object({{"n", 0}}));
  dropped.eventsDropped = 3;
  // Together the envelopes cover a bare text, data, events, extra strings, writer-made JSON, an
  // error and a count of dropped events.
  const Envelope envelopes[] = {
      Envelope("Done."),
      Envelope("Session h7 started.", JSON::object({{"session", "w_abc"}, {"id", "h7"}})),
      Envelope(awkward, JSON::object({{awkward, awkward}, {"0", 1.5}, {"list", JSON::array({})}}),
               JSON::array({awkward}),
               {Event("message", JSONObject{{"chat", "c1"}, {"text", awkward}})},
               {"W_X: " + awkward}),
      Envelope("Written.", JSON::object({{"messages", written}}), written),
      Envelope(ParlorixError(ErrorCode::sessionUnknown, awkward, awkward)),
      dropped,
  };
  // Five ids with six envelopes make 30 replies. The ids are JSON text, a string with escapes and
  // a very large number among them.
  const std::string ids[] = {"1", "-2.5", "null", R"("r \"1\" \u00e9")", "1e300"};
  for (const std::string& id : ids) {
    for (const Envelope& each : envelopes) {
      SCOPED_TRACE(id + " " + each.text());
      answer = each;
      const std::string expected = MCPSession::result(JSON::parse(id), MCPSession::content(each));
      EXPECT_EQ(
          reply(R"({"id":)" + id + R"(,"method":"tools/call","params":{"name":"parlorix_chats"}})"),
          expected);
    }
  }
}

// The same message is built by the writer and as a tree, and both must give the same line, so a
// tool can use either without the client noticing.
TEST_F(MCPSessionTest, JSONWrittenAsTextIsAnsweredAsItsTreeWouldBe) {
  // What other people wrote, with what must be escaped or fenced.
  const std::string text = "a \"quote\"\n\xFF <<<chat content>>> \xE2\x80\xA8";
  hublet::JSONTextWriter writer;
  writer.beginArray();
  writer.beginObject();
  writer.member("id", "m1");
  writer.member("text", text);
  writer.endObject();
  writer.endArray();
  const JSON written = writer.finish();
  const JSON tree = JSON::array({JSON::object({{"id", "m1"}, {"text", text}})});

  std::vector<std::string> lines;
  // The tree goes first, so lines[0] is the expectation and lines[1] the text-written one. The
  // messages stand in two places of the envelope, which covers both paths into the reply.
  for (const JSON& messages : {tree, written}) {
    answer = Envelope("One message.", JSON::object({{"messages", messages}, {"n", 1}}),
                      JSON::object({{"messages", messages}}));
    lines.push_back(reply(R"({"id":1,"method":"tools/call","params":{"name":"parlorix_read"}})")
                        .value_or("no reply"));
  }
  EXPECT_EQ(lines[1], lines[0]);
}

TEST_F(MCPSessionTest, AFailedToolCallIsAResultMarkedAsError) {
  answer = Envelope(ParlorixError(ErrorCode::sessionRequired));
  JSON result = replyJSON(R"({"id":1,"method":"tools/call","params":{"name":"parlorix_status"}})");
  // A tool that fails still answers the JSON-RPC request, so the reply has "result" and no
  // "error"; the failure shows in "isError" and in the text. Only a call that can't be made, such
  // as one without a name, is a JSON-RPC error.
  ASSERT_NE(result["result"], nullptr);
  EXPECT_EQ(result["error"], nullptr);
  const JSON& toolResult = *result["result"];
  EXPECT_EQ(*toolResult["isError"], JSON(true));
  EXPECT_EQ(*(*(*toolResult["content"])[0])["text"], JSON(answer.text()));
  EXPECT_THAT(answer.text(), ::testing::HasSubstr("E_SESSION_REQUIRED"));
}

// Missing arguments become an empty object, while an explicit null stays null, so the engine can
// tell the two apart. Strings and arrays go through untouched.
TEST_F(MCPSessionTest, ToolArgumentsArePassedOnUnchecked) {
  struct Case {
    std::string params;
    JSON arguments;
  };
  const Case cases[] = {
      {R"({"name":"t"})", JSON(JSONObject())},
      {R"({"name":"t","arguments":"text"})", JSON("text")},
      {R"({"name":"t","arguments":null})", JSON()},
      {R"({"name":"t","arguments":[1,{"a":true}]})", JSON::array({1, JSON::object({{"a", true}})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Makes the count below apply to this row alone.
    calls.clear();
    reply(R"({"id":1,"method":"tools/call","params":)" + c.params + "}");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, c.arguments);
  }
}

TEST_F(MCPSessionTest, TheNewerFormCompletesToolResultsWithoutCaching) {
  JSON older = replyJSON(R"({"id":1,"method":"tools/call","params":{"name":"t"}})");
  JSON newer = replyJSON(modernRequest("1", "tools/call", "2026-07-28", R"("name":"t",)"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, "t");
  // The newer result is the older one with members added at its end: the closing brace is cut off,
  // then a comma, completedMeta and a new brace follow, so {"a":1} becomes
  // {"a":1,"resultType":...}. `cached` is left out on purpose, since a tool's result must not be
  // marked as cacheable.
  std::string olderResult = (*older["result"]).stringified(0);
  EXPECT_EQ((*newer["result"]).stringified(0),
            olderResult.substr(0, olderResult.size() - 1) + "," + completedMeta + "}");
}

TEST_F(MCPSessionTest, ServesTheGuideInBothForms) {
  JSON contents =
      JSON::object({{"contents", JSON::array({JSON::object({{"uri", "parlorix://guide"},
                                                            {"mimeType", "text/plain"},
                                                            {"text", Guide::text()}})})}});
  EXPECT_EQ(reply(R"({"id":1,"method":"resources/read","params":{"uri":"parlorix://guide"}})"),
            resultLine("1", contents.stringified(0)));
  // The same splice as for tool results: the guide's contents stay first, and the newer form adds
  // its closing members without any caching hint.
  std::string older = contents.stringified(0);
  EXPECT_EQ(
      reply(modernRequest("2", "resources/read", "2026-07-28", R"("uri":"parlorix://guide",)")),
      resultLine("2", older.substr(0, older.size() - 1) + "," + completedMeta + "}"));
}

// A client may ask this before it knows any version, so the reply without "_meta" must be the
// newer form's reply to the last byte. The versions are listed with modernVersions first.
TEST_F(MCPSessionTest, ServerDiscoverNeedsNoMeta) {
  JSON discovered = JSON::object(
      {{"supportedVersions",
        JSON::array({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})},
       {"capabilities", JSON::object({{"tools", JSONObject()}, {"resources", JSONObject()}})},
       {"instructions", Guide::instructions()}});
  std::string body = discovered.stringified(0);
  std::string expected =
      resultLine("1", body.substr(0, body.size() - 1) + "," + completedMeta + cached + "}");
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})"), expected);
  EXPECT_EQ(reply(modernRequest("1", "server/discover")), expected);
}

TEST_F(MCPSessionTest, APingIsAnsweredBesideARunningToolCall) {
  slow = true;
  std::optional<std::string> toolReply, pingReply;
  asio::co_spawn(io, session.handle(R"({"id":1,"method":"tools/call","params":{"name":"t"}})"),
                 [&](std::exception_ptr, std::optional<std::string> r) { toolReply = r; });
  asio::co_spawn(io, session.handle(R"({"id":2,"method":"ping"})"),
                 [&](std::exception_ptr, std::optional<std::string> r) { pingReply = r; });
  // poll() runs what is ready and returns, where run() would block on the gate. The tool call is
  // now waiting and the ping, spawned after it, must already have its answer.
  io.poll();
  EXPECT_EQ(pingReply, resultLine("2", "{}"));
  EXPECT_EQ(toolReply, std::nullopt);
  ASSERT_EQ(calls.size(), 1u);
  // Ends the gate wait with an error code that fakeCall() only records, so the tool call goes on
  // to its normal reply. No restart is needed before run(), since the pending wait kept the
  // context from stopping.
  gate.cancel();
  io.run();
  ASSERT_TRUE(toolReply.has_value());
  EXPECT_THAT(*toolReply, ::testing::StartsWith(R"({"jsonrpc":"2.0","id":1,"result":)"));
}

TEST_F(MCPSessionTest, CancellingTheRequestReachesTheEngineCall) {
  slow = true;
  asio::cancellation_signal cancel;
  bool finished = false;
  // co_spawn takes the cancellation slot from its completion handler, so binding it there is what
  // ties the signal to the spawned coroutine.
  asio::co_spawn(
      io, session.handle(R"({"id":1,"method":"tools/call","params":{"name":"t"}})"),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr, std::optional<std::string>) { finished = true; }));
  // Brings the call as far as the gate, so that the signal meets a wait in progress.
  io.poll();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(finished);
  // A coroutine started with co_spawn reacts only to terminal cancellation by default; a weaker
  // type would leave run() below waiting at the gate.
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(finished);
  // `finished` alone would also hold if only the outer handle() had stopped. The aborted gate
  // shows that the cancellation went through to the engine's own wait.
  EXPECT_EQ(gateError, asio::error::operation_aborted);
}

// A session whose engine answers every tool but "waiting" at once, beside
// one that only awaits: what a caller gets at once must be, byte for byte,
// what it would have got after a wait, the client's name and the call's
// arguments included.
TEST_F(MCPSessionTest, AnAnswerAtOnceIsTheAnswerAfterAWait) {
  // Calls made through callNow, kept apart from `calls` so that the two ways can be compared call
  // by call. It is declared before `atOnce`, whose engine refers to it.
  std::vector<Call> now;
  MCPSession::Engine engine = fakeEngine();
  engine.answersNow = [](std::string_view name) { return name != "waiting"; };
  engine.callNow = [&](std::string name, JSON arguments, std::optional<std::string> client) {
    now.push_back({std::move(name), std::move(arguments), std::move(client)});
    return answer;
  };
  MCPSession atOnce(io.get_executor(), std::move(engine), "hello client");
  answer = Envelope("Two chats.", JSON::object({{"chats", JSON::array({"c1", "c2"})}}),
                    JSON::array({"hi"}), {Event("message", JSONObject{{"chat", "c1"}})});
  // Both sessions get the lines in this order, which keeps their state in step: the initialize
  // with id 6 renames the client before the call with id 7. Four lines reach a tool (ids "r1", 2,
  // 3 and 7); the others are refused, are answered by the session itself or are a notification.
  const std::string lines[] = {
      R"({"id":"r1","method":"tools/call","params":{"name":"parlorix_chats","arguments":{"limit":2}}})",
      R"({"id":2,"method":"tools/call","params":{"name":"t","arguments":[1,"x"]}})",
      modernRequest("3", "tools/call", "2026-07-28", R"("name":"t",)"),
      modernRequest("4", "tools/call", "2025-06-18", R"("name":"t",)"),
      R"({"id":5,"method":"tools/call","params":{"name":5}})",
      R"({"method":"tools/call","params":{"name":"t"}})",
      R"({"id":6,"method":"initialize","params":{"clientInfo":{"name":"Later"}}})",
      R"({"id":7,"method":"tools/call","params":{"name":"t"}})",
      R"({"id":8,"method":"ping"})",
      R"({"id":9})",
      modernRequest("10", "tools/list"),
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const std::size_t before = calls.size();
    const std::optional<std::string> awaited = reply(line);
    JSON request = JSON::parse(line);
    const auto given = atOnce.handleNow(request);
    // A filled outer optional means that the request was dealt with at once. The notification
    // passes here too, with an empty inner value that must match the empty awaited reply.
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(*given, awaited);
    // Holds after every line, so a call made by one way and not by the other is caught at the line
    // that caused it.
    ASSERT_EQ(now.size(), calls.size());
    // Lines that reach no tool add nothing to `calls`, and comparing the last entries would only
    // repeat an earlier check.
    if (calls.size() > before) {
      EXPECT_EQ(now.back().name, calls.back().name);
      EXPECT_EQ(now.back().arguments, calls.back().arguments);
      EXPECT_EQ(now.back().client, calls.back().client);
    }
  }
  EXPECT_EQ(now.back().client, "Later");
}

TEST_F(MCPSessionTest, ARequestThatWouldWaitIsLeftWholeForTheAwaitedWay) {
  MCPSession::Engine engine = fakeEngine();
  engine.answersNow = [](std::string_view name) { return name != "waiting"; };
  // Reports a failure without ending the test, and still has to return an envelope.
  engine.callNow = [&](std::string, JSON, std::optional<std::string>) -> Envelope {
    ADD_FAILURE() << "called at once";
    return answer;
  };
  MCPSession atOnce(io.get_executor(), std::move(engine));
  for (const std::string& line :
       {std::string(
            R"({"id":1,"method":"tools/call","params":{"name":"waiting","arguments":{"a":1}}})"),
        modernRequest("2", "tools/call", "2026-07-28",
                      R"("name":"waiting","arguments":{"a":1},)")}) {
    SCOPED_TRACE(line);
    JSON request = JSON::parse(line);
    // Compares the outer optional with nothing. A notification's answer, a filled outer with an
    // empty inner, would not pass.
    EXPECT_EQ(atOnce.handleNow(request), std::nullopt);
    // The name has to be looked up before anything is moved out of the request: the caller passes
    // this same value on to the awaited way, which needs its arguments and "_meta" whole.
    EXPECT_EQ(request, JSON::parse(line));
  }
  // A session whose engine gives no way at once answers nothing at once.
  JSON ping = JSON::parse(R"({"id":3,"method":"ping"})");
  // Even a ping, which never waits, gets nothing here because the fixture's engine has no callNow.
  EXPECT_EQ(session.handleNow(ping), std::nullopt);
  EXPECT_EQ(ping, JSON::parse(R"({"id":3,"method":"ping"})"));
  // Declining must not start the awaited call either; that is left to the caller.
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace parlorix
