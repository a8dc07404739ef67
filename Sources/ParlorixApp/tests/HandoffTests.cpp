// The real bridge helper, started as an AI app starts it, in front of the
// engine server: after the welcome it hands its standard input and output
// over and the server reads and answers them itself; streams it cannot hand
// over it relays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "FakeTools.hpp"
#include "HelperProcess.hpp"
#include "ParlorixApp/EngineServer.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixTransport/Handoff.hpp"
#include "ParlorixTransport/LineFramer.hpp"
#include "ParlorixTransport/tests/CPULoad.hpp"
#include "Support.hpp"
#include "Tests/support/Eventually.hpp"

namespace parlorix::testing {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using namespace std::chrono_literals;

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"Handoff Test","version":"1"}}})";

// A tool whose answer, which names it, takes about a kilobyte: a few dozen
// fill a pipe.
const std::string bulky = "bulky-" + std::string(1000, 'k');

class HelperHandoff : public ::testing::Test {
 protected:
  HelperHandoff() {
    std::signal(SIGPIPE, SIG_IGN);
    EngineServer::Services services;
    services.session.call = [tools = tools](std::string name, JSON arguments,
                                            std::optional<std::string> client) {
      return tools->call(std::move(name), std::move(arguments), std::move(client));
    };
    services.session.tools = [] { return JSON(JSON::Array()); };
    services.snapshot = []() -> asio::awaitable<EngineSnapshot> { co_return EngineSnapshot(); };
    server = std::make_unique<EngineServer>(threads.main, std::move(services),
                                            PeerPolicy(std::nullopt, {}), nullptr);
    server->server().start(socket);
  }
  ~HelperHandoff() override {
    tools->release();
    threads.onMain([&] { server->stop(); });
  }
  void SetUp() override {
    if (!PARLORIX_EXPECT_DEVELOPMENT)
      GTEST_SKIP() << "A release build's helper does not honour PARLORIX_SOCKET.";
  }

  Threads threads;
  TemporaryFolder folder;
  std::string socket = (folder.path / "engine.sock").string();
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::unique_ptr<EngineServer> server;
};

// A helper of a build before the handoff hears the welcome it always heard.
TEST_F(HelperHandoff, OnlyAHelloThatAsksHearsTheOffer) {
  for (bool asks : {false, true}) {
    SCOPED_TRACE(asks ? "asks" : "does not ask");
    Bridge bridge(socket);
    const std::string hello =
        Handshake::hello(ParlorixVersion::string, "Test Client", std::nullopt);
    bridge.send(asks ? Handoff::offering(hello) : hello);
    EXPECT_EQ(bridge.line(), asks ? Handoff::offering(Handshake::welcome()) : Handshake::welcome());
  }
}

TEST_F(HelperHandoff, LinesReadAheadComeFirstThenTheServerReadsTheAppsInput) {
  HelperProcess helper(socket, folder.path);
  ASSERT_TRUE(helper.started());
  // All of it waits in the pipe before the helper reads, so its first read
  // takes the request, two more and half of a fourth.
  const std::string fourth = toolCall("4", "d");
  ASSERT_TRUE(helper.write(initialize + "\n" + toolCall("2", "b") + "\n" + toolCall("3", "c") +
                           "\n" + fourth.substr(0, 20)));
  EXPECT_EQ(helper.idOfNext(), "1");
  EXPECT_EQ(helper.idOfNext(), "2");
  EXPECT_EQ(helper.idOfNext(), "3");
  // The helper no longer holds the app's input: the server reads it.
  EXPECT_TRUE(helper.letGoOfInput());
  ASSERT_TRUE(helper.write(fourth.substr(20) + "\n"));
  EXPECT_EQ(helper.idOfNext(), "4");
  EXPECT_EQ(tools->events(), (std::vector<std::string>{"b", "c", "d"}));

  helper.endInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.error(), "");
}

TEST_F(HelperHandoff, TheEndOfTheAppsInputLetsTheAnswerUnderWayArrive) {
  HelperProcess helper(socket, folder.path);
  ASSERT_TRUE(helper.started());
  ASSERT_TRUE(helper.write(initialize + "\n"));
  ASSERT_EQ(helper.idOfNext(), "1");
  ASSERT_TRUE(helper.write(toolCall("7", "slow") + "\n"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  helper.endInput();
  tools->release();
  EXPECT_EQ(helper.idOfNext(), "7");
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_EQ(helper.wait(), 0);
}

// Many requests, then the end of the app's input, with every core busy and
// the app reading its 64 KiB output pipe only once it is full: each request
// is answered, in order, before the output ends, whether the server reads
// the handed-over streams or the helper relays them (input from a file).
TEST_F(HelperHandoff, EveryRequestIsAnsweredBeforeTheOutputEndsUnderLoad) {
  CPULoad load;
  constexpr int calls = 200;
  std::string requests = initialize + "\n";
  for (int id = 2; id <= calls + 1; ++id)
    requests += toolCall(std::to_string(id), bulky) + "\n";
  const auto file = folder.path / "requests";
  std::ofstream(file) << requests;
  for (bool relayed : {false, true}) {
    for (int run = 0; run < 30; ++run) {
      SCOPED_TRACE((relayed ? "relayed, run " : "handed over, run ") + std::to_string(run));
      const auto before = tools->events().size();
      int input = relayed ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      HelperProcess helper(socket, folder.path, input);
      if (input >= 0) ::close(input);
      ASSERT_TRUE(helper.started());
      if (!relayed) {
        ASSERT_TRUE(helper.write(requests));
        helper.endInput();
      }
      // Every call is answered while nobody reads: the answers fill the pipe
      // and the rest wait in the server as the input ends.
      ASSERT_TRUE(eventually([&] { return tools->events().size() >= before + calls; }));
      int answered = 0;
      while (auto id = helper.idOfNext()) {
        ASSERT_EQ(*id, std::to_string(answered + 1));
        ++answered;
      }
      EXPECT_EQ(answered, calls + 1);
      EXPECT_EQ(helper.wait(), 0) << helper.error();
    }
  }
}

// An app that keeps its own copy of the output it gave the helper, clears
// O_NONBLOCK on it once the server has it (one open file description, one
// set of flags) and never reads: the server writes through a description of
// its own, so the 400 answers wait without blocking any thread, another
// agent is answered as before, and the server stops at once.
TEST_F(HelperHandoff, AnAppThatClearsTheFlagAndNeverReadsBlocksNothing) {
  auto initializeTime = [&] {
    HelperProcess helper(socket, folder.path);
    const auto asked = std::chrono::steady_clock::now();
    if (!helper.write(initialize + "\n")) return std::chrono::steady_clock::duration::max();
    if (helper.idOfNext() != "1") return std::chrono::steady_clock::duration::max();
    const auto took = std::chrono::steady_clock::now() - asked;
    helper.endInput();
    helper.wait();
    return took;
  };
  const auto idle = initializeTime();

  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  HelperProcess hostile(socket, folder.path, -1, output[1], output[0]);
  ASSERT_TRUE(hostile.started());
  ASSERT_TRUE(hostile.write(initialize + "\n"));
  ASSERT_EQ(hostile.idOfNext(), "1");
  ASSERT_TRUE(hostile.letGoOfInput());
  const int flags = ::fcntl(output[1], F_GETFL);
  ASSERT_EQ(::fcntl(output[1], F_SETFL, flags & ~O_NONBLOCK), 0);
  std::string flood;
  for (int id = 2; id <= 401; ++id)
    flood += toolCall(std::to_string(id), bulky) + "\n";
  ASSERT_TRUE(hostile.write(flood));
  // Its answers reach the server: the pipe fills and the rest waits.
  eventually([&] { return tools->events().size() >= 400; });
  EXPECT_EQ(tools->events().size(), 400u);

  const auto busy = initializeTime();
  // Generous for a loaded machine; bench figures aside, the point is that
  // it is answered at all (a blocked strand answered nobody).
  EXPECT_LT(busy, 5s) << "idle " << std::chrono::duration<double, std::milli>(idle).count()
                      << " ms";
  const auto stopping = std::chrono::steady_clock::now();
  threads.onMain([&] { server->stop(); });
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  ::close(output[1]);
}

TEST_F(HelperHandoff, AKilledHelperEndsTheSessionThoughTheAppsStreamsStayOpen) {
  HelperProcess helper(socket, folder.path);
  ASSERT_TRUE(helper.started());
  ASSERT_TRUE(helper.write(initialize + "\n"));
  ASSERT_EQ(helper.idOfNext(), "1");
  ASSERT_TRUE(helper.letGoOfInput());
  ASSERT_TRUE(helper.write(toolCall("8", "slow") + "\n"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  helper.kill();
  // The call is cancelled and the server lets go of the app's output,
  // though the app still holds its input open.
  EXPECT_TRUE(tools->waitFor("slow cancelled"));
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_EQ(helper.wait(), -1);
}

TEST_F(HelperHandoff, ALineOverTheLimitFailsTheHelperInTheRelaysWords) {
  HelperProcess helper(socket, folder.path);
  ASSERT_TRUE(helper.started());
  ASSERT_TRUE(helper.write(initialize + "\n"));
  ASSERT_EQ(helper.idOfNext(), "1");
  ASSERT_TRUE(helper.letGoOfInput());
  // Written beside the wait: the pipe takes only what the server reads.
  std::thread flood([&] {
    const std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent <= LineSocketServer::maxLine; sent += chunk.size())
      if (!helper.write(chunk)) break;
  });
  EXPECT_EQ(helper.wait(), 1);
  flood.join();
  EXPECT_EQ(helper.error(), Handoff::tooLong(LineSocketServer::maxLine) + "\n");
  EXPECT_TRUE(helper.outputEnded());
}

TEST_F(HelperHandoff, AFileOrATerminalIsRelayed) {
  {
    SCOPED_TRACE("input from a file");
    const auto path = folder.path / "requests";
    {
      std::ofstream file(path);
      file << initialize << "\n" << toolCall("2", "b") << "\n";
    }
    int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    HelperProcess helper(socket, folder.path, input);
    ::close(input);
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.idOfNext(), "1");
    EXPECT_EQ(helper.idOfNext(), "2");
    EXPECT_TRUE(helper.outputEnded());
    EXPECT_EQ(helper.wait(), 0);
  }
  {
    SCOPED_TRACE("output to a terminal");
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    HelperProcess helper(socket, folder.path, -1, side, terminal);
    ::close(side);
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.write(initialize + "\n"));
    EXPECT_EQ(helper.idOfNext(), "1");
    // Still its own input: it relays.
    EXPECT_EQ(helper.standardInput().substr(0, 5), "pipe:");
    ASSERT_TRUE(helper.write(toolCall("2", "b") + "\n"));
    EXPECT_EQ(helper.idOfNext(), "2");
    helper.endInput();
    EXPECT_EQ(helper.wait(), 0);
  }
}

}  // namespace
}  // namespace parlorix::testing
