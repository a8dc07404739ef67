#include "ParlorixApp/EngineServer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "FakeTools.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "Support.hpp"

namespace parlorix::testing {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using namespace std::chrono_literals;

asio::awaitable<EngineSnapshot> snapshotOf(std::shared_ptr<FakeTools> tools) {
  if (tools->snapshotFails) throw std::runtime_error("no snapshot");
  co_return tools->snapshot;
}

// Every case runs with everything on the main executor, and with the
// connections that open beside others on a pool apart, their sockets read
// and written there too, as the application runs them.
class EngineServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // `atOnce`: the first connection runs on a sessions strand, where the
  // fake's "instant" tool is answered at once.
  explicit EngineServerTest(bool atOnce = false) {
    EngineServer::Services services;
    if (GetParam()) {
      apart.emplace();
      services.apart = apart->executors();
    }
    if (atOnce) {
      services.sessions = asio::make_strand(threads.main.get_inner_executor());
      services.session.answersNow = [](std::string_view name) { return name == "instant"; };
      services.session.callNow = [tools = tools](std::string name, JSON,
                                                 std::optional<std::string>) {
        return tools->now(std::move(name));
      };
    }
    services.session.call = [tools = tools](std::string name, JSON arguments,
                                            std::optional<std::string> client) {
      return tools->call(std::move(name), std::move(arguments), std::move(client));
    };
    services.session.tools = [] { return JSON(JSON::Array()); };
    services.snapshot = [tools = tools] { return snapshotOf(tools); };
    ready = threads.onMain([&] { return std::make_shared<Gate>(threads.main); });
    server = std::make_unique<EngineServer>(threads.main, std::move(services),
                                            PeerPolicy(std::nullopt, {}), ready);
    server->server().start(socket);
  }
  ~EngineServerTest() override {
    tools->release();
    threads.onMain([&] { server->stop(); });
    if (apart) apart->drain(*server);
  }

  void open() {
    threads.onMain([&] { ready->open(); });
  }

  // Reads replies until one has the id, collecting the ids on the way.
  std::vector<std::string> idsUntil(Bridge& bridge, const std::string& last) {
    std::vector<std::string> ids;
    while (auto reply = bridge.json()) {
      ids.push_back(idOf(*reply));
      if (ids.back() == last) break;
    }
    return ids;
  }

  // Declared first, so that it outlives everything that hands it work.
  std::optional<ApartThreads> apart;
  Threads threads;
  TemporaryFolder folder;
  std::string socket = (folder.path / "engine.sock").string();
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::shared_ptr<Gate> ready;
  std::unique_ptr<EngineServer> server;
};

TEST_P(EngineServerTest, RequestsWaitForTheStartTaskAndKeepTheirOrder) {
  Bridge bridge(socket);
  // The hello and the first requests in one packet: the welcome still comes
  // first and at once.
  bridge.sendTogether({Handshake::hello(ParlorixVersion::string, "Test Client", std::nullopt),
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
                       toolCall("2", "first"), toolCall("3", "second")});
  auto welcome = bridge.line();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(Handshake::parse(*welcome), Handshake::Message(Handshake::Welcome{"0.1.0"}));

  // Before the start task ends nothing is answered, a ping neither, while a
  // cancellation notice still removes a waiting request.
  bridge.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  bridge.send(toolCall("4", "cancelled"));
  bridge.send(cancellation("4"));
  EXPECT_FALSE(bridge.line(0.2));

  open();
  bridge.send(toolCall("5", "third"));
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto reply = bridge.json();
    ASSERT_TRUE(reply);
    ids.push_back(idOf(*reply));
  }
  // The ping took its short cut, once the gate opened; the queue kept its
  // order.
  EXPECT_EQ(std::erase(ids, "\"p\""), 1u);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "5"}));
  EXPECT_FALSE(bridge.line(0.2));
  EXPECT_EQ(tools->events(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_P(EngineServerTest, PingIsAnsweredBesideASlowCall) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  auto pong = bridge.json();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->stringified(0), R"({"jsonrpc":"2.0","id":2,"result":{}})");

  // A ping without an id is a notification and waits in the queue like any
  // line: it gets no answer.
  bridge.send(R"({"jsonrpc":"2.0","method":"ping"})");
  tools->release();
  auto result = bridge.json();
  ASSERT_TRUE(result);
  EXPECT_EQ(idOf(*result), "1");
  EXPECT_FALSE(bridge.line(0.2));
}

TEST_P(EngineServerTest, CancellationRemovesOnlyTheQueuedRequestWithThatKey) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  for (const char* id : {"5", "\"6\"", "null", "7"})
    bridge.send(toolCall(id, "queued"));
  // A string "5" is not the number 5, nor the number 6 the string "6"; null
  // is an id like any other.
  for (const char* id : {"\"5\"", "6", "null", "7"})
    bridge.send(cancellation(id));
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})");
  tools->release();

  EXPECT_EQ(idsUntil(bridge, "\"6\""), (std::vector<std::string>{"1", "5", "\"6\""}));
  EXPECT_FALSE(bridge.line(0.2));
}

TEST_P(EngineServerTest, CancellingTheRunningRequestReachesItsCallAndSendsNothing) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "slow"));
  bridge.send(toolCall("2", "next"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  bridge.send(cancellation("1"));
  ASSERT_TRUE(tools->waitFor("slow cancelled"));
  auto reply = bridge.json();
  ASSERT_TRUE(reply);
  EXPECT_EQ(idOf(*reply), "2");
  EXPECT_FALSE(bridge.line(0.2));
}

TEST_P(EngineServerTest, TheRequestAfterACancelledOneRunsUncancelled) {
  // Both wait in the fake until released, reading their own cancellation:
  // the second must not inherit the first one's.
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "slow"));
  bridge.send(toolCall("2", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  bridge.send(cancellation("1"));
  ASSERT_TRUE(tools->waitFor("slow cancelled"));
  const auto startedTwice = [&] {
    const auto events = tools->events();
    return std::count(events.begin(), events.end(), "slow started") == 2;
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!startedTwice() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_TRUE(startedTwice());
  tools->release();
  auto reply = bridge.json();
  ASSERT_TRUE(reply);
  EXPECT_EQ(idOf(*reply), "2");
  const JSON* result = (*reply)["result"];
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["isError"]->stringified(0), "false");
  const auto events = tools->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "slow cancelled"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "slow finished"), 1);
  EXPECT_FALSE(bridge.line(0.2));
}

TEST_P(EngineServerTest, ClosingTheConnectionCancelsItsRunningCall) {
  open();
  {
    Bridge bridge(socket);
    ASSERT_TRUE(bridge.admit());
    bridge.send(toolCall("1", "slow"));
    ASSERT_TRUE(tools->waitFor("slow started"));
  }
  EXPECT_TRUE(tools->waitFor("slow cancelled"));
}

TEST_P(EngineServerTest, RefusesAConnectionThatDoesNotOpenWithAGoodHello) {
  open();
  struct Case {
    std::string first;
    std::string error;
    std::string hint;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
       "Expected a Parlorix hello first.", "Connect through the parlorix helper."},
      {Handshake::welcome(), "Expected a Parlorix hello first.",
       "Connect through the parlorix helper."},
      {Handshake::hello("1.0.0", "Test Client", std::nullopt),
       "The helper is version 1.0.0; Parlorix is 0.1.0.",
       "Restart the MCP client after the update."},
      {Handshake::hello("x", "Test Client", std::nullopt),
       "The helper is version x; Parlorix is 0.1.0.", "Restart the MCP client after the update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Bridge bridge(socket);
    bridge.sendTogether({c.first, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"});
    auto refused = bridge.line();
    ASSERT_TRUE(refused);
    EXPECT_EQ(Handshake::parse(*refused),
              Handshake::Message(Handshake::Refused{"E_VERSION", c.error, c.hint}));
    EXPECT_TRUE(bridge.closedByEngine());
  }
}

TEST_P(EngineServerTest, AnswersTheOverviewOnlyToTheCommandLine) {
  open();
  EngineAccountStatus account;
  account.account = "+15550001";
  account.state = ConnectionState::connected;
  tools->snapshot.accounts.push_back(account);
  EngineHandleSummary handle;
  handle.id = "h1";
  handle.label = "Writer";
  tools->snapshot.handles.push_back(handle);
  tools->snapshot.paused = true;
  const std::string overview = R"({"jsonrpc":"2.0","method":"parlorix/overview"})";

  Bridge cli(socket);
  ASSERT_TRUE(cli.admit(Handshake::commandLine));
  cli.send(overview);
  auto reply = cli.line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      *reply,
      R"({"jsonrpc":"2.0","id":null,"result":{"summary":"Parlorix 0.1.0: 1 account(s), 1 agent session(s), agents stopped.","accounts":[{"account":"+15550001","state":"connected"}],"agents":[{"id":"h1","label":"Writer","client":null}]}})");

  // Without the role the method is unknown; and a second hello is only an
  // invalid request to the session.
  Bridge agent(socket);
  ASSERT_TRUE(agent.admit());
  agent.send(R"({"jsonrpc":"2.0","id":3,"method":"parlorix/overview"})");
  auto unknown = agent.json();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*(*(*unknown)["error"])["message"], JSON("Method not found: parlorix/overview"));
  agent.send(Handshake::hello(ParlorixVersion::string, "Test Client", std::nullopt));
  auto invalid = agent.line();
  ASSERT_TRUE(invalid);
  EXPECT_EQ(*invalid,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})");
}

TEST_P(EngineServerTest, ALineThatFailsLeavesTheConnectionServed) {
  open();
  tools->snapshotFails = true;
  Bridge cli(socket);
  ASSERT_TRUE(cli.admit(Handshake::commandLine));
  cli.send(R"({"jsonrpc":"2.0","id":1,"method":"parlorix/overview"})");
  cli.send(toolCall("2", "after"));
  auto reply = cli.json();
  ASSERT_TRUE(reply);
  EXPECT_EQ(idOf(*reply), "2");
}

TEST_P(EngineServerTest, StopCancelsWhatRunsAndIgnoresWhatFollows) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  threads.onMain([&] { server->stop(); });
  EXPECT_TRUE(tools->waitFor("slow cancelled"));
  EXPECT_TRUE(bridge.closedByEngine());
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(LineSocketClient::isLive(socket));
}

// A helper that sends its requests and closes its sending side at once gets
// every answer, in order, and then the end of the connection.
TEST_P(EngineServerTest, AnswersWhatWasSentBeforeTheEndOfInputThenCloses) {
  open();
  Bridge bridge(socket);
  bridge.sendTogether({Handshake::hello(ParlorixVersion::string, "Test Client", std::nullopt),
                       toolCall("1", "slow"), toolCall("2", "next"),
                       R"({"jsonrpc":"2.0","id":3,"method":"ping"})"});
  ASSERT_EQ(::shutdown(bridge.fd(), SHUT_WR), 0);
  auto welcome = bridge.line();
  ASSERT_TRUE(welcome);
  EXPECT_NE(welcome->find("\"welcome\""), std::string::npos);
  ASSERT_TRUE(tools->waitFor("slow started"));
  auto ping = bridge.json();
  ASSERT_TRUE(ping);
  EXPECT_EQ(idOf(*ping), "3");
  tools->release();
  EXPECT_EQ(idsUntil(bridge, "2"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(bridge.closedByEngine());
}

// A connection that floods lines behind a long call is read no further than
// its queue allows: the flood stays in the sender's socket, and every other
// connection is served meanwhile.
TEST_P(EngineServerTest, AFloodBehindALongCallIsNotReadAndStallsNobodyElse) {
  open();
  Bridge flooder(socket);
  ASSERT_TRUE(flooder.admit());
  flooder.send(toolCall("1", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  const std::string lines(1 << 20, '\n');  // a mebibyte of empty lines
  std::size_t taken = 0;
  for (int i = 0; i < 32; ++i) {
    ssize_t n = ::send(flooder.fd(), lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) {
      std::this_thread::sleep_for(20ms);
      n = ::send(flooder.fd(), lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
    }
    taken += static_cast<std::size_t>(n);
  }
  EXPECT_LT(taken, std::size_t(8) << 20);

  Bridge other(socket);
  ASSERT_TRUE(other.admit());
  other.send(toolCall("9", "quick"));
  auto reply = other.json(2);
  ASSERT_TRUE(reply);
  EXPECT_EQ(idOf(*reply), "9");
}

TEST_P(EngineServerTest, ManySessionsAtOnceEachGetItsAnswersInOrder) {
  open();
  constexpr int sessions = 6;
  constexpr int calls = 40;
  std::vector<std::unique_ptr<Bridge>> bridges;
  for (int i = 0; i < sessions; ++i) {
    bridges.push_back(std::make_unique<Bridge>(socket));
    ASSERT_TRUE(bridges.back()->admit());
  }
  // Every session sends its whole burst before any reads, so that their
  // calls are handled side by side.
  for (int i = 0; i < sessions; ++i) {
    std::vector<std::string> lines;
    for (int n = 0; n < calls; ++n)
      lines.push_back(toolCall(std::to_string(i * 1000 + n), "s" + std::to_string(i)));
    bridges[i]->sendTogether(lines);
  }
  for (int i = 0; i < sessions; ++i) {
    std::vector<std::string> expected;
    for (int n = 0; n < calls; ++n)
      expected.push_back(std::to_string(i * 1000 + n));
    std::vector<std::string> ids;
    for (int n = 0; n < calls; ++n) {
      auto reply = bridges[i]->json(30);
      ASSERT_TRUE(reply) << "session " << i << " after " << n;
      ids.push_back(idOf(*reply));
    }
    EXPECT_EQ(ids, expected) << "session " << i;
  }
  // Each session's calls reached the tools in its own order.
  const auto events = tools->events();
  for (int i = 0; i < sessions; ++i)
    EXPECT_EQ(std::count(events.begin(), events.end(), "s" + std::to_string(i)), calls);
}

TEST_P(EngineServerTest, CallsOfDifferentSessionsRunOnDifferentThreadsAtOnce) {
  if (!GetParam()) GTEST_SKIP() << "only the pool runs sessions beside each other";
  open();
  // Each call holds its thread until the other session's call holds one too:
  // served one after the other on one thread, neither would see the other.
  Bridge first(socket);
  ASSERT_TRUE(first.admit());
  Bridge second(socket);
  ASSERT_TRUE(second.admit());
  Bridge third(socket);
  ASSERT_TRUE(third.admit());
  tools->holdTogether(2);
  second.send(toolCall("1", "together"));
  third.send(toolCall("2", "together"));
  for (Bridge* bridge : {&second, &third}) {
    auto reply = bridge->json(30);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->stringified(0).find("together"), std::string::npos) << reply->stringified(0);
    EXPECT_EQ(reply->stringified(0).find("alone"), std::string::npos) << reply->stringified(0);
  }
}

INSTANTIATE_TEST_SUITE_P(Placement, EngineServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Apart" : "OnMain";
                         });

class EngineServerAtOnceTest : public EngineServerTest {
 protected:
  EngineServerAtOnceTest() : EngineServerTest(true) {}
};

TEST_P(EngineServerAtOnceTest, ARequestWithNothingBehindItIsAnsweredAtOnceAndInOrder) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(toolCall("1", "instant"));
  EXPECT_EQ(idsUntil(bridge, "1"), std::vector<std::string>{"1"});
  // Behind a call that waits, the instant ones keep their turn.
  bridge.send(toolCall("2", "slow"));
  ASSERT_TRUE(tools->waitFor("slow started"));
  bridge.send(toolCall("3", "instant"));
  bridge.send(toolCall("4", "instant"));
  tools->release();
  EXPECT_EQ(idsUntil(bridge, "4"), (std::vector<std::string>{"2", "3", "4"}));
  // Those that came while another ran may have run as tasks of their own
  // (the one with another queued behind it always does), but each once.
  const auto events = tools->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "instant at once");
  EXPECT_EQ(std::count(events.begin(), events.end(), "instant at once") +
                std::count(events.begin(), events.end(), "instant"),
            3);
}

TEST_P(EngineServerAtOnceTest, ACancellationReadWithItsRequestKeepsTheAnswerBack) {
  open();
  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  // The first request waits for the start task; those after it do not.
  bridge.send(toolCall("0", "instant"));
  EXPECT_EQ(idsUntil(bridge, "0"), std::vector<std::string>{"0"});
  // In one write: the request has bytes behind it when it is handled, so
  // it runs as a task of its own and the cancellation finds it running.
  bridge.sendTogether({toolCall("1", "instant"), cancellation("1"), toolCall("2", "instant")});
  EXPECT_EQ(idsUntil(bridge, "2"), std::vector<std::string>{"2"});
  EXPECT_FALSE(bridge.line(0.2));
}

INSTANTIATE_TEST_SUITE_P(Executors, EngineServerAtOnceTest, ::testing::Bool());

TEST(EngineServerRequestKey, IsTheCompactIdOfAJSONObject) {
  EXPECT_EQ(EngineServer::requestKey(R"({"id": 5})"), "5");
  EXPECT_EQ(EngineServer::requestKey(R"({"id":"5"})"), "\"5\"");
  EXPECT_EQ(EngineServer::requestKey(R"({"id":null})"), "null");
  EXPECT_EQ(EngineServer::requestKey(R"({"id":{"a": [1, 2]}})"), R"({"a":[1,2]})");
  EXPECT_EQ(EngineServer::requestKey(R"({"method":"x"})"), std::nullopt);
  EXPECT_EQ(EngineServer::requestKey(R"([{"id":1}])"), std::nullopt);
  EXPECT_EQ(EngineServer::requestKey("not json"), std::nullopt);
}

}  // namespace
}  // namespace parlorix::testing
