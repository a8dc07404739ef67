// One MCP conversation fed any lines: every line is answered by one line of
// JSON-RPC or by nothing, and no line ends the session by throwing.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixMCP/MCPSession.hpp"
#include "fuzz/Expect.hpp"

namespace {

namespace asio = boost::asio;

// The name is taken by value so that it lives in the coroutine's own frame.
asio::awaitable<parlorix::Envelope> answer(std::string name, hublet::JSON,
                                           std::optional<std::string>) {
  co_return parlorix::Envelope("called " + name);
}

hublet::JSON tools() {
  return hublet::JSON::array({hublet::JSON::object(
      {{"name", hublet::JSON("parlorix_ping")},
       {"title", hublet::JSON("Ping")},
       {"description", hublet::JSON("Answers.")},
       {"inputSchema", hublet::JSON::object({{"type", hublet::JSON("object")}})}})});
}

// The session is held by reference and must outlive the coroutine, while the lines are owned by
// it. Each line waits until the one before it is answered. handle stands outside the try, so what
// it throws leaves the coroutine and reaches the completion handler.
asio::awaitable<void> converse(parlorix::MCPSession& session, std::vector<std::string> lines) {
  for (std::string& line : lines) {
    std::optional<std::string> reply = co_await session.handle(std::move(line));
    if (!reply) continue;
    FUZZ_EXPECT(reply->find('\n') == std::string::npos);
    try {
      const hublet::JSON value = hublet::JSON::parse(*reply);
      // The reply must be a JSON object at the top; an array would fail. FUZZ_EXPECT aborts rather
      // than throws, so the catch below cannot hide a failure here.
      FUZZ_EXPECT(value.objectValue() != nullptr);
    } catch (const std::exception&) {
      FUZZ_EXPECT(!"a reply is not JSON");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // At most 64 lines are taken and the rest is dropped. Empty lines in between are kept, but a
  // final line feed adds none: "a\n\nb\n" gives "a", "" and "b".
  while (!rest.empty() && lines.size() < 64) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  asio::io_context context;
  parlorix::MCPSession session(context.get_executor(),
                               parlorix::MCPSession::Engine{.call = answer, .tools = tools});
  std::exception_ptr failure;
  // This only schedules the conversation; it proceeds inside run(). session and failure are locals
  // that both outlast that call, and failure is looked at only after it.
  asio::co_spawn(context, converse(session, std::move(lines)),
                 [&](std::exception_ptr e) { failure = e; });
  context.run();
  FUZZ_EXPECT(!failure);
  return 0;
}
