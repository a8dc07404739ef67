/*
 * Runs a StdioTransport over two pipes in place of standard input and output, with an MCPServer
 * and a fake engine behind it. Requests are written to one pipe, the transport passes them to the
 * server, and the answers are read from the other. One test queues its whole input beforehand and
 * reads the output afterwards; another talks to a transport running on a second thread; the last
 * closes the reading end first.
 */
#include "FakeEngine.hpp"
#include "HubletMCP/StdioTransport.hpp"
#include "HubletTransport/tests/Await.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace hublet {
namespace {

using namespace std::chrono_literals;

// Owns four descriptors: the transport reads from in[0] and writes to out[1], and the test holds
// the other ends. An end closed early is set to -1 so that the destructor does not close it again.
struct Pipes {
  Pipes() {
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
  }
  ~Pipes() {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void send(const std::string& text) {
    ASSERT_EQ(::write(in[1], text.data(), text.size()), (ssize_t)text.size());
  }
  void endInput() {
    ::close(in[1]);
    in[1] = -1;
  }
  // Closes the write end first, because read() reports the end of the data only once no writer is
  // left. Call it after the transport has finished.
  std::string drained() {
    ::close(out[1]);
    out[1] = -1;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, n);
    return text;
  }
  // Reads byte by byte so that nothing of the next line is consumed. It waits up to 2 seconds for
  // each byte, and on a timeout or end of data returns what it has, without the newline.
  std::string readLine() {
    std::string line;
    char byte;
    pollfd entry{out[0], POLLIN, 0};
    while (::poll(&entry, 1, 2000) > 0 && ::read(out[0], &byte, 1) == 1 && byte != '\n')
      line += byte;
    return line;
  }
  int in[2];
  int out[2];
};

// The threads of this process that carry the name.
int threadsNamed(const std::string& name) {
  // Linux lists each thread as a directory whose comm file holds its name, cut to 15 bytes. The
  // name sought below has 12, so it compares whole.
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(StdioTransportTest, ServesLinesAndFlushesAfterEach) {
  Pipes pipes;
  boost::asio::io_context context;
  auto engine = std::make_shared<testing::FakeEngine>();
  // These two separators are legal inside JSON strings, but some readers treat them as line ends,
  // so the output is expected to carry them escaped.
  engine->callAnswer = [](auto&, auto&) { return JSON("a\u2028b\u2029c"); };
  MCPServer server(engine, "atelier", "1", context.get_executor());
  pipes.send("\n   \t\n");
  pipes.send(R"({"id":1,"method":"initialize"})"
             "\r\n");
  pipes.send(R"({"id":2,"method":"resources/subscribe","params":{"uri":"u"}})"
             "\n");
  pipes.send(R"({"method":"notifications/initialized"})"
             "\n");
  pipes.send(R"({"id":3,"method":"tools/call","params":{"name":"t"}})"
             "\n");
  // A lone 0xFF byte is not valid UTF-8. It is answered with a parse error and a null id, and the
  // lines after it are still served.
  pipes.send("\xFF\n");
  // The last request has no newline; the end of the input completes it.
  pipes.send(R"({"id":4,"method":"ping"})");
  pipes.endInput();
  // With a tick of one hour no idle tick falls into the test, which keeps the count of drains
  // exact.
  StdioTransport transport(pipes.in[0], pipes.out[1], std::chrono::hours(1));
  testing::await(context, transport.run(server));
  std::string output = pipes.drained();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  // Five answers: ids 1, 2 and 3, the parse error, and id 4. The notification gets none.
  ASSERT_EQ(lines.size(), 5u) << output;
  EXPECT_TRUE(lines[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion")"));
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(
      lines[2],
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"a\u2028b\u2029c"}],"isError":false}})");
  EXPECT_EQ(lines[3],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":4,"result":{}})");
  // Blank lines were dropped without a flush; the six others flushed once each.
  EXPECT_EQ(engine->drains, 6);
}

TEST(StdioTransportTest, NotificationsLeaveAfterTheAnswerAndOnIdleTicks) {
  Pipes pipes;
  boost::asio::io_context context;
  // The engine reports "u" changed at every drain; the test thread never
  // touches the engine while the transport runs.
  struct Always : testing::FakeEngine {
    boost::asio::awaitable<std::vector<std::string>> drainUpdates() override {
      ++drains;
      co_return std::vector<std::string>{"u"};
    }
  };
  auto always = std::make_shared<Always>();
  MCPServer ticking(always, "atelier", "1", context.get_executor());
  StdioTransport transport(pipes.in[0], pipes.out[1], 20ms);
  // The transport needs a thread of its own, since the test reads answers while the run is still
  // going on.
  std::thread loop([&] { testing::await(context, transport.run(ticking)); });
  pipes.send(R"({"id":1,"method":"initialize"})"
             "\n");
  EXPECT_TRUE(pipes.readLine().starts_with(R"({"jsonrpc":"2.0","id":1,)"));
  pipes.send(R"({"id":2,"method":"resources/subscribe","params":{"uri":"u"}})"
             "\n");
  EXPECT_EQ(pipes.readLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  const std::string note =
      R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"u"}})";
  EXPECT_EQ(pipes.readLine(), note);  // flushed right after the answer
  EXPECT_EQ(pipes.readLine(), note);  // then on ticks, unasked
  EXPECT_EQ(pipes.readLine(), note);
  // The end of the input is what ends the run; without it the join would not return.
  pipes.endInput();
  loop.join();
}

TEST(StdioTransportTest, AClosedOutputEndsTheRunWithoutSigpipe) {
  Pipes pipes;
  boost::asio::io_context context;
  MCPServer server(std::make_shared<testing::FakeEngine>(), "atelier", "1", context.get_executor());
  ::close(pipes.out[0]);
  pipes.out[0] = -1;
  // Answering this request means writing to a pipe without a reader, which by default raises
  // SIGPIPE and kills the process.
  pipes.send(R"({"id":1,"method":"ping"})"
             "\n");
  StdioTransport transport(pipes.in[0], pipes.out[1], 1h);
  testing::await(context, transport.run(server));  // returns although the input is still open
  // The input's reader has ended with the run, though its input is open.
  EXPECT_EQ(threadsNamed("hublet.stdin"), 0);
}

}  // namespace
}  // namespace hublet
