/*
 * Runs a real EngineHost on a temporary home and checks how it treats a socket path already in
 * use, then checks the static decisions on which peers to admit and which service to start. In the
 * fixture tests the paths come from the temporary home, the host is built on the main executor,
 * and a Bridge talks to it once its start task has ended. The policy tests need no host: they pass
 * signature and build flags in directly and compare the answers.
 */
#include "ParlorixApp/EngineHost.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "ParlorixApp/HeadlessPerson.hpp"
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "Support.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;

class EngineHostTest : public ::testing::Test {
 protected:
  EnginePaths paths() const { return EnginePaths(Environment{{"PARLORIX_HOME", home.string()}}); }

  // Waits, in short steps, until the engine's start task has ended.
  bool startEnded(EngineHost& host) {
    // At most 250 rounds of 20 ms, so about five seconds. The gate is read on the main thread but
    // the sleep happens here, leaving that thread free to run the start task.
    for (int i = 0; i < 250; ++i) {
      if (threads.onMain([&] { return host.started()->isOpen(); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Threads threads;
  TemporaryFolder folder;
  // Built from the folder above, so it must stay declared after it. The directory itself does not
  // exist yet; tests that bind a socket before there is a host create it first.
  std::filesystem::path home = folder.path / "home";
  std::shared_ptr<Person> person = std::make_shared<HeadlessPerson>();
};

TEST_F(EngineHostTest, RefusesToRunBesideALiveSocketAndTouchesNothing) {
  std::filesystem::create_directory(home);
  const std::string socket = paths().socket;
  LineSocketServer running(threads.main.get_inner_executor(), PeerPolicy(std::nullopt, {}), {},
                           1 << 20, 30);
  running.start(socket);

  try {
    EngineHost host(threads.main, paths(), person);
    // Reached only if the constructor returns. An exception of another type is not caught below
    // and fails the test as well.
    ADD_FAILURE() << "a second host started";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.description(),
              "Parlorix is already running (its socket is live at " + socket + ").");
  }
  // No database means the refusal came before the host opened its storage, and the live socket
  // shows that the running server's file was not replaced.
  EXPECT_FALSE(std::filesystem::exists(home / "parlorix.db"));
  EXPECT_TRUE(LineSocketClient::isLive(socket));
  running.stop();
}

TEST_F(EngineHostTest, ReplacesAStaleSocketAndServesAfterTheServiceFailedToStart) {
  std::filesystem::create_directory(home);
  const std::string socket = paths().socket;
  {
    // What a crash leaves behind: the file of a socket nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = LineSocketServer::address(socket);
    // Binding creates the file and closing the descriptor does not remove it. Without a listen
    // call, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }

  EngineHost host(threads.main, paths(), person);
  EXPECT_TRUE(std::filesystem::exists(home / "parlorix.db"));
  ASSERT_TRUE(startEnded(host));

  Bridge bridge(socket);
  ASSERT_TRUE(bridge.admit());
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  auto list = bridge.json();
  ASSERT_TRUE(list);
  const JSON* tools = (*(*list)["result"])["tools"];
  ASSERT_TRUE(tools && tools->arrayValue());
  // An exact count: adding or removing a tool means changing it here too.
  EXPECT_EQ(tools->arrayValue()->size(), 22u);

  // The call reaches the engine and fails as a tool result, not as a
  // protocol error.
  bridge.send(toolCall("2", "parlorix_status"));
  auto status = bridge.json();
  ASSERT_TRUE(status);
  const JSON& result = *(*status)["result"];
  EXPECT_EQ(*result["isError"], JSON(true));
  EXPECT_EQ(*(*result["structuredContent"])["code"], JSON("E_SESSION_REQUIRED"));

  threads.onMain([&] { host.server().stop(); });
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(EngineHostPolicy, FollowsTheOwnSignatureAndTheBuild) {
  struct Case {
    bool signedByTeam;
    bool release;
    bool open;
  };
  // All four combinations. Only an unsigned build that is not a release goes without a
  // requirement; {false, true} shows that a release keeps it even when its own signature is
  // missing.
  for (const Case c : {Case{true, true, false}, Case{true, false, false}, Case{false, false, true},
                       Case{false, true, false}}) {
    SCOPED_TRACE(std::to_string(c.signedByTeam) + " " + std::to_string(c.release));
    PeerPolicy policy = EngineHost::policy(c.signedByTeam, c.release);
    EXPECT_EQ(!policy.requirement.has_value(), c.open);
    if (!c.open) {
      EXPECT_EQ(
          policy.requirement,
          PeerPolicy::signed_(PeerPolicy::team, PeerPolicy::helperIdentifier, {}).requirement);
    }
  }
}

TEST(EngineHostPolicy, StartsOnlyTheSealedServiceUnlessAnUnsignedDevelopmentBuild) {
  namespace fs = std::filesystem;
  const auto key = platform::SigningKey::generate();
  // Only this run's key is trusted, so a seal made with any other generated key is well formed but
  // foreign.
  const std::vector<platform::PublicKey> trusted{key.publicKey()};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool sealedServiceRuns;
  };
  const std::string service(EngineHost::servicePath);
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // permissions change.
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  };
  const std::vector<Case> cases{
      {"as sealed", [](const fs::path&) {}, true},
      {"service replaced", [&](const fs::path& app) { write(app / service, "#!/bin/sh\nevil\n"); },
       false},
      {"no seal", [](const fs::path& app) { fs::remove(app / "Contents/Seal"); }, false},
      {"sealed by a stranger",
       [&](const fs::path& app) {
         // The stranger seals the replaced service anew, so the seal matches the contents and only
         // its key can give it away.
         write(app / service, "#!/bin/sh\nevil\n");
         platform::ApplicationSeal::sign(app, "com.parlorix.app", "1.0",
                                         platform::SigningKey::generate());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path app = folder.path / "Parlorix.app";
    write(app / service, "#!/bin/sh\nexec velmora\n");
    platform::ApplicationSeal::sign(app, "com.parlorix.app", "1.0", key);
    // Runs after sealing, so that each change meets a seal made for the original bundle.
    c.change(app);
    for (const auto& [isSigned, release] :
         {std::pair{true, false}, std::pair{true, true}, std::pair{false, true}}) {
      // An empty result means the service may start; otherwise it holds the reason. All three
      // pairs must agree, since being signed or being a release is each enough to require the
      // seal.
      auto refusal = EngineHost::serviceRefusal(app, isSigned, release, trusted);
      EXPECT_EQ(!refusal, c.sealedServiceRuns) << isSigned << release << refusal.value_or("");
      if (refusal) {
        EXPECT_TRUE(refusal->starts_with("its seal does not verify: ")) << *refusal;
      }
    }
    // An unsigned development build keeps starting what it finds.
    EXPECT_EQ(EngineHost::serviceRefusal(app, false, false, trusted), std::nullopt);
  }
}

TEST(EngineHostPolicy, AnUnsignedBuildIsNotSignedByTheTeam) {
  EXPECT_FALSE(EngineHost::signedByTeam());
}

}  // namespace
}  // namespace parlorix::testing
