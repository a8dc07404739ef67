// A request cancelled by the client reaches the real engine's call: the
// approval card it waits for is withdrawn, and nothing is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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

// The real engine behind a served socket, with one admitted bridge that has
// made a session.
class EngineCancellation : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_shared<Engine>(
        threads.main.get_inner_executor(), std::make_shared<Store>(Store::inMemory),
        std::make_shared<FakeWhatsAppEngine>(), person,
        (folder.path / "session/whatsapp.db").string(), folder.path / "Downloads",
        std::vector<std::filesystem::path>{folder.path}, "Linux");
    server.emplace(threads.main, EngineServer::services(engine), PeerPolicy(std::nullopt, {}),
                   nullptr);
    server->server().start(socket);
    bridge.emplace(socket);
    ASSERT_TRUE(bridge->admit());
    bridge->send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"parlorix_session_create","arguments":{"purpose":"cancel test"}}})");
    auto created = bridge->json();
    ASSERT_TRUE(created);
    const JSON* found = (*(*(*(*created)["result"])["structuredContent"])["data"])["session"];
    ASSERT_TRUE(found && found->stringValue());
    token = *found;
  }
  void TearDown() override {
    threads.onMain([&] { server->stop(); });
  }

  Threads threads;
  TemporaryFolder folder;
  std::string socket = (folder.path / "engine.sock").string();
  std::shared_ptr<FakePerson> person = std::make_shared<FakePerson>();
  std::shared_ptr<Engine> engine;
  std::optional<EngineServer> server;
  std::optional<Bridge> bridge;
  JSON token;
};

TEST_F(EngineCancellation, WithdrawsTheCardOfTheCancelledCall) {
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
TEST_F(EngineCancellation, ACancelledWaitEndsAtOnce) {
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

}  // namespace
}  // namespace parlorix::testing
