/*
 * Feeds single JSON-RPC lines to an MCPServer and compares the replies as exact text. The server
 * talks to a FakeEngine, whose answers each test sets and whose counters and recorded arguments
 * show what was passed on. Every coroutine is run to its end on the fixture's own io_context
 * before the next step, so the order of statements is the order of events. Subscriptions, the
 * initialized state and the fetched catalogue live in the server and carry over from one request
 * to the next within a test.
 */
#include "FakeEngine.hpp"
#include "HubletMCP/MCPServer.hpp"
#include "HubletTransport/tests/Await.hpp"

#include <gtest/gtest.h>

namespace hublet {
namespace {

struct ServerTest : ::testing::Test {
  // An empty optional means that the line calls for no reply, which is different from a reply
  // carrying an error.
  std::optional<JSON> ask(const std::string& line) {
    return testing::await(context, server.handle(line));
  }
  // For requests that must succeed. If there is no result the failure is recorded and a default
  // JSON returned, so an empty optional is not dereferenced here.
  JSON result(const std::string& line) {
    auto reply = ask(line);
    EXPECT_TRUE(reply && (*reply)["result"]) << line;
    return reply && (*reply)["result"] ? *(*reply)["result"] : JSON();
  }
  std::vector<JSON> flush() { return testing::await(context, server.flushNotifications()); }

  // Declared before the server, which takes its executor. Members are destroyed in reverse order,
  // so the context outlives the server.
  boost::asio::io_context context;
  std::shared_ptr<testing::FakeEngine> engine = std::make_shared<testing::FakeEngine>();
  MCPServer server{engine, "atelier", "1.2", context.get_executor()};
};

TEST_F(ServerTest, AnswersErrorsAndIgnoresWhatNeedsNoReply) {
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  };
  // Valid JSON that is no object, such as [1], is answered like unparsable text, with a null id. A
  // message without a method, or with a missing or null id, gets no reply, even for "ping". Method
  // names are case-sensitive, and "ping" ignores params of the wrong type. Unsubscribing from a
  // URI that was not subscribed still succeeds.
  const Case cases[] = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {"[1]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {R"({"id":1,"result":{}})", std::nullopt},
      {R"({"id":null,"method":"ping"})", std::nullopt},
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":"a","method":"ping","params":[1]})", R"({"jsonrpc":"2.0","id":"a","result":{}})"},
      {R"({"id":2,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method 'Ping' is not supported"}})"},
      {R"({"id":3,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"missing tool name"}})"},
      {R"({"id":4,"method":"resources/read","params":{"uri":1}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"missing resource uri"}})"},
      {R"({"id":5,"method":"prompts/get"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"missing prompt name"}})"},
      {R"({"id":6,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":6,"result":{"resourceTemplates":[]}})"},
      {R"({"id":7,"method":"resources/unsubscribe","params":{"uri":"never"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"id":8,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"jsonrpc":"2.0","id":8,"result":{}})"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.line);
    EXPECT_EQ(reply ? std::optional(reply->stringified()) : std::nullopt, c.reply) << c.line;
  }
}

TEST_F(ServerTest, InitializeChoosesAVersionAndSurvivesAnUnreachableEngine) {
  // The engine fails from the start, so the initialize requests below have to be answered without
  // a catalogue.
  engine->catalogueAnswer = []() -> JSON {
    throw EngineError("no engine", EngineError::gone, "start it");
  };
  struct Case {
    std::string params;
    std::string version;
  };
  // A supported version is echoed back. An unknown one, a number instead of a string, or params
  // that are no object all lead to "2025-06-18".
  for (const Case& c :
       {Case{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        Case{R"({"protocolVersion":"1999-01-01"})", "2025-06-18"},
        Case{R"({"protocolVersion":20250326})", "2025-06-18"}, Case{"[]", "2025-06-18"}}) {
    JSON init = result(R"({"id":1,"method":"initialize","params":)" + c.params + "}");
    EXPECT_EQ(*init["protocolVersion"], JSON(c.version)) << c.params;
  }
  // Without a catalogue, the name and version given to the server's constructor fill serverInfo
  // and the instructions are empty.
  JSON init = result(R"({"id":1,"method":"initialize"})");
  EXPECT_EQ(init.stringified(),
            R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false},)"
            R"("resources":{"subscribe":true,"listChanged":false},"prompts":{"listChanged":false},)"
            R"("logging":{}},"serverInfo":{"name":"atelier","version":"1.2"},"instructions":""})");
  // Unlike initialize, tools/list cannot do without the catalogue, so it reports the engine's
  // sentence as an error. The count going up by one shows that the earlier failures were not
  // remembered as an answer.
  int before = engine->catalogueCalls;
  EXPECT_EQ(ask(R"({"id":2,"method":"tools/list"})")->stringified(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"no engine )"
            "\u2014"
            R"( start it"}})");
  EXPECT_EQ(engine->catalogueCalls, before + 1);

  engine->catalogueAnswer = [] {
    return JSON::parse(
        R"({"server":{"name":"engine"},"instructions":"hi","tools":[{"name":"t"}],)"
        R"("resources":[{"uri":"r","mimeType":"text/plain"}],"prompts":[{"name":"p"}]})");
  };
  // This first successful fetch is kept. The initialize and prompts/list requests that follow
  // reuse it, so the total rises by only one more, to before + 2. The "cursor" parameter has no
  // effect on the list.
  EXPECT_EQ(result(R"({"id":3,"method":"tools/list","params":{"cursor":"x"}})").stringified(),
            R"({"tools":[{"name":"t","description":"","inputSchema":{"type":"object"}}]})");
  // Once a catalogue is there, its server object replaces the constructor's name and version
  // entirely; no version is added to it.
  EXPECT_EQ(*result(R"({"id":4,"method":"initialize"})")["serverInfo"],
            JSON::object({{"name", "engine"}}));
  EXPECT_EQ(result(R"({"id":5,"method":"prompts/list"})").stringified(),
            R"({"prompts":[{"name":"p","description":"","arguments":[]}]})");
  EXPECT_EQ(engine->catalogueCalls, before + 2);
}

TEST_F(ServerTest, RendersToolResultsWithImages) {
  const std::string image = R"({"ok":true,"data":{"data":"AAAAAA==","mimeType":"image/png"}})";
  struct Case {
    std::string envelope;
    std::string text;
    bool isError;
    bool hasImage;
  };
  // An image's base64 is replaced in the text by a note, since the data travels in its own content
  // part. The size in the note is the envelope's "bytes" if given, here 1234; otherwise it is
  // worked out from the base64: 8 characters give 6 bytes, less 2 for the padding, so 4. Only a
  // boolean false in "ok" marks an error, so the string "no" does not. A bare JSON string is shown
  // without quotes.
  const Case cases[] = {
      {image,
       "{\n  \"ok\": true,\n  \"data\": {\n    \"data\": \"<4 bytes, returned as an image>\",\n"
       "    \"mimeType\": \"image/png\"\n  }\n}",
       false, true},
      {R"({"ok":true,"data":{"data":"AAAAAA==","mimeType":"image/png","bytes":1234}})",
       "{\n  \"ok\": true,\n  \"data\": {\n    \"data\": \"<1234 bytes, returned as an image>\",\n"
       "    \"mimeType\": \"image/png\",\n    \"bytes\": 1234\n  }\n}",
       false, true},
      {R"({"ok":true,"data":{"data":"AAAA","mimeType":"application/pdf"}})",
       "{\n  \"ok\": true,\n  \"data\": {\n    \"data\": \"AAAA\",\n    \"mimeType\": "
       "\"application/pdf\"\n  }\n}",
       false, false},
      {R"({"ok":false})", "{\n  \"ok\": false\n}", true, false},
      {R"({"ok":"no"})", "{\n  \"ok\": \"no\"\n}", false, false},
      {R"("plain")", "plain", false, false},
  };
  for (const auto& c : cases) {
    engine->callAnswer = [&](auto&, auto&) { return JSON::parse(c.envelope); };
    JSON reply = result(R"({"id":1,"method":"tools/call","params":{"name":"t","arguments":[1]}})");
    EXPECT_EQ(*reply["content"]->operator[](0)->operator[]("text"), JSON(c.text)) << c.envelope;
    EXPECT_EQ(*reply["isError"], JSON(c.isError));
    // The text part comes first and an image, if there is one, second, so a PDF yields the text
    // part alone.
    EXPECT_EQ(reply["content"]->arrayValue()->size(), c.hasImage ? 2u : 1u);
  }
  // The request sent the array [1] as arguments. What is no object reaches the engine as an empty
  // object.
  EXPECT_EQ(engine->arguments.back(), JSON(JSONObject()));
  // An engine error during a tool call is a successful JSON-RPC reply with isError set and the
  // error's envelope as text, unlike the protocol errors that a failed resource read gives.
  engine->callAnswer = [](auto&, auto&) -> JSON { throw EngineError("refused", "E_NO", ""); };
  JSON refused = result(R"({"id":2,"method":"tools/call","params":{"name":"t"}})");
  EXPECT_EQ(refused.stringified(),
            R"({"content":[{"type":"text","text":"{\n  \"ok\": false,\n  \"code\": \"E_NO\",\n)"
            R"(  \"error\": \"refused\",\n  \"hint\": \"\"\n}"}],"isError":true})");
  engine->callAnswer = [&](auto&, auto&) { return JSON::parse(image); };
  EXPECT_EQ(result(R"({"id":3,"method":"tools/call","params":{"name":"t"}})")["content"]
                ->
                operator[](1)
                ->stringified(),
            R"({"type":"image","data":"AAAAAA==","mimeType":"image/png"})");
}

TEST_F(ServerTest, ReadsResourcesAndExpandsPrompts) {
  engine->catalogueAnswer = [] {
    return JSON::parse(R"({"resources":[{"uri":"r","mimeType":"text/plain"}]})");
  };
  // A string is returned as plain text and any other value as indented JSON. "s" is not in the
  // catalogue, so its type falls back to application/json.
  engine->readAnswer = [](const std::string& uri) {
    return uri == "r" ? JSON("body") : JSON::object({{"n", 1}});
  };
  EXPECT_EQ(result(R"({"id":1,"method":"resources/read","params":{"uri":"r"}})").stringified(),
            R"({"contents":[{"uri":"r","mimeType":"text/plain","text":"body"}]})");
  EXPECT_EQ(
      result(R"({"id":2,"method":"resources/read","params":{"uri":"s"}})").stringified(),
      R"({"contents":[{"uri":"s","mimeType":"application/json","text":"{\n  \"n\": 1\n}"}]})");
  // An EngineError with this code is reported as -32602 with its hint joined on, whereas the plain
  // exception further down gives -32603 and its bare what() text.
  engine->readAnswer = [](auto&) -> JSON { throw EngineError("unknown", "E_NF", "list first"); };
  EXPECT_EQ(ask(R"({"id":3,"method":"resources/read","params":{"uri":"x"}})")->stringified(),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"unknown )"
            "\u2014"
            R"( list first"}})");
  engine->readAnswer = [](auto&) -> JSON { throw std::runtime_error("boom"); };
  EXPECT_EQ(*(*ask(R"({"id":4,"method":"resources/read","params":{"uri":"x"}})"))["error"],
            JSON::object({{"code", -32603}, {"message", "boom"}}));

  EXPECT_EQ(
      result(R"({"id":5,"method":"prompts/get","params":{"name":"p","arguments":{"a":"x","b":2}}})")
          .stringified(),
      R"({"messages":[{"role":"user","content":{"type":"text","text":"expanded"}}]})");
  // Only string arguments are passed on to a prompt: "b" with the number 2 was dropped and "a"
  // kept.
  EXPECT_EQ(engine->arguments.back(), JSON::object({{"a", "x"}}));
  // The prompt's "text" has to be a string. A number must end in an error reply, not in a message
  // with converted content.
  engine->promptAnswer = [](auto&, auto&) { return JSON::object({{"text", 1}}); };
  EXPECT_EQ(*(*ask(R"({"id":6,"method":"prompts/get","params":{"name":"p"}})"))["error"],
            JSON::object(
                {{"code", -32602},
                 {"message", "the prompt came back in a shape this server does not understand"}}));
}

TEST_F(ServerTest, NotifiesOnlySubscribedUrisOnceEachAfterInitialize) {
  // Before initialize a flush returns nothing and does not even ask the engine, so pending updates
  // are not drained and lost.
  engine->updates = {"a"};
  EXPECT_TRUE(flush().empty());
  EXPECT_EQ(engine->drains, 0);
  // A subscription made early is remembered but does not count yet. It takes effect at initialize
  // without being sent again.
  ask(R"({"id":1,"method":"resources/subscribe","params":{"uri":"a"}})");
  EXPECT_FALSE(testing::await(context, server.hasSubscriptions()));
  ask(R"({"id":2,"method":"initialize"})");
  EXPECT_TRUE(testing::await(context, server.hasSubscriptions()));
  // Three updates become one notification: "b" has no subscriber and the second "a" repeats the
  // first.
  engine->updates = {"a", "b", "a"};
  auto notifications = flush();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].stringified(),
            R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"a"}})");
  // Taking away the last subscription makes hasSubscriptions() false again, although the server
  // stays initialized.
  ask(R"({"id":3,"method":"resources/unsubscribe","params":{"uri":"a"}})");
  EXPECT_FALSE(testing::await(context, server.hasSubscriptions()));
}

}  // namespace
}  // namespace hublet
