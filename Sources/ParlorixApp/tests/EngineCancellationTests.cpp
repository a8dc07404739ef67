// A request cancelled by the client reaches the real engine's call: the
// approval card it waits for is withdrawn, and nothing is answered.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "ParlorixApp/EngineServer.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "Support.hpp"
#include "Tests/support/Eventually.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
using namespace std::chrono_literals;

// The session's token in a parlorix_session_create answer, or null.
JSON tokenOf(const std::optional<JSON>& created) {
  if (!created) return JSON();
  const JSON* result = (*created)["result"];
  const JSON* content = result ? (*result)["structuredContent"] : nullptr;
  const JSON* data = content ? (*content)["data"] : nullptr;
  const JSON* session = data ? (*data)["session"] : nullptr;
  return session && session->stringValue() ? *session : JSON();
}

std::string call(int id, const std::string& tool, const JSON& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
         arguments.stringified(0) + "}}";
}

const std::string createSession =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"parlorix_session_create","arguments":{"purpose":"cancel test"}}})";

// The real engine behind a served socket, with one admitted bridge that has
// made a session: with everything on the main executor, and with the
// connections' pool apart, where another bridge came first so that this one
// runs on the pool.
class EngineCancellation : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    engine = std::make_shared<Engine>(
        threads.main.get_inner_executor(), std::make_shared<Store>(Store::inMemory),
        std::make_shared<FakeWhatsAppEngine>(), person,
        (folder.path / "session/whatsapp.db").string(), folder.path / "Downloads",
        std::vector<std::filesystem::path>{folder.path}, "Linux");
    std::optional<EngineServer::Apart> executors;
    if (GetParam()) {
      apart.emplace();
      executors = apart->executors();
    }
    server.emplace(threads.main, EngineServer::services(engine, executors),
                   PeerPolicy(std::nullopt, {}), nullptr);
    server->server().start(socket);
    if (GetParam()) {
      first.emplace(socket);
      ASSERT_TRUE(first->admit());
    }
    bridge.emplace(socket);
    ASSERT_TRUE(bridge->admit());
    bridge->send(createSession);
    token = tokenOf(bridge->json());
    ASSERT_TRUE(token.stringValue());
  }
  void TearDown() override {
    threads.onMain([&] { server->stop(); });
    if (apart) apart->drain(*server);
  }

  // Declared first, so that it outlives everything that hands it work.
  std::optional<ApartThreads> apart;
  Threads threads;
  TemporaryFolder folder;
  std::string socket = (folder.path / "engine.sock").string();
  std::shared_ptr<FakePerson> person = std::make_shared<FakePerson>();
  std::shared_ptr<Engine> engine;
  std::optional<EngineServer> server;
  std::optional<Bridge> first;
  std::optional<Bridge> bridge;
  JSON token;
};

TEST_P(EngineCancellation, WithdrawsTheCardOfTheCancelledCall) {
  Bridge& bridge = *this->bridge;

  // A looser rule than the default needs the person's consent.
  JSON arguments = JSON::object(
      {{"session", token}, {"action", "send"}, {"rule", "allow"}, {"reason", "to reply"}});
  bridge.send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"parlorix_permission","arguments":)" +
      arguments.stringified(0) + "}}");
  ASSERT_TRUE(eventually([&] { return person->waitingCount() == 1; }));
  bridge.send(cancellation("2"));
  ASSERT_TRUE(eventually([&] { return person->withdrawnRequests().size() == 1; }));
  EXPECT_EQ(person->withdrawnRequests().front(), person->requests().front().id);

  bridge.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  auto next = bridge.json();
  ASSERT_TRUE(next);
  EXPECT_EQ(idOf(*next), "3");
  EXPECT_FALSE(bridge.line(0.2));
}

// A minute's wait, cancelled by the client, frees the connection at once: the
// next call is answered well before the wait would have ended, and the wait
// itself never is.
TEST_P(EngineCancellation, ACancelledWaitEndsAtOnce) {
  JSON arguments = JSON::object({{"session", token}, {"seconds", 60}});
  bridge->send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"parlorix_wait","arguments":)" +
      arguments.stringified(0) + "}}");
  bridge->send(toolCall("3", "parlorix_guide"));
  EXPECT_FALSE(bridge->line(0.2));  // the guide waits behind the wait
  bridge->send(cancellation("2"));
  auto next = bridge->json(2);
  ASSERT_TRUE(next);
  EXPECT_EQ(idOf(*next), "3");
  EXPECT_FALSE(bridge->line(0.2));
}

// Sessions served side by side reach the one engine: each gets its answers
// in its own order, and the person's stop refuses every one of them until it
// is lifted.
TEST_P(EngineCancellation, SessionsSideBySideKeepTheirOrderAndAllPause) {
  constexpr int sessions = 4;
  constexpr int calls = 25;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::vector<JSON> tokens;
  for (int i = 0; i < sessions; ++i) {
    bridges.push_back(std::make_unique<Bridge>(socket));
    ASSERT_TRUE(bridges.back()->admit());
    bridges.back()->send(createSession);
    tokens.push_back(tokenOf(bridges.back()->json()));
    ASSERT_TRUE(tokens.back().stringValue());
  }
  const auto burst = [&](int from) {
    for (int i = 0; i < sessions; ++i) {
      std::vector<std::string> lines;
      for (int n = 0; n < calls; ++n)
        lines.push_back(call(from + n, "parlorix_status", JSON::object({{"session", tokens[i]}})));
      bridges[i]->sendTogether(lines);
    }
  };
  // Each session's answers, in order, and how many said the agents are
  // stopped.
  const auto answers = [&](int from) {
    int paused = 0;
    for (int i = 0; i < sessions; ++i) {
      for (int n = 0; n < calls; ++n) {
        auto reply = bridges[i]->json(30);
        EXPECT_TRUE(reply) << "session " << i << " call " << n;
        if (!reply) return -1;
        EXPECT_EQ(idOf(*reply), std::to_string(from + n)) << "session " << i;
        if (reply->stringified(0).find("\"code\":\"E_PAUSED\"") != std::string::npos) ++paused;
      }
    }
    return paused;
  };
  burst(100);
  EXPECT_EQ(answers(100), 0);

  threads.onMain([&] {
    boost::asio::co_spawn(engine->executor(), engine->setPaused(true), boost::asio::detached);
  });
  ASSERT_TRUE(eventually([&] {
    return threads.onMain([&] {
      std::promise<bool> paused;
      auto result = paused.get_future();
      boost::asio::post(engine->executor(), [&] { paused.set_value(engine->paused()); });
      return result.get();
    });
  }));
  burst(200);
  EXPECT_EQ(answers(200), sessions * calls);
}

INSTANTIATE_TEST_SUITE_P(Placement, EngineCancellation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Apart" : "OnMain";
                         });

}  // namespace
}  // namespace parlorix::testing
