// The door a second start knocks on: it is heard and answered, what is not
// the one request from the same user is not, and a door left behind by a
// killed copy is no door.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "ParlorixApp/InstanceDoor.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "Support.hpp"

namespace parlorix::testing {
namespace {

using namespace std::chrono_literals;

struct DoorTest : ::testing::Test {
  Threads threads;
  TemporaryFolder folder;
  std::string path = (folder.path / "show.sock").string();
  std::atomic<int> asked{0};
  std::atomic<bool> windows{true};
  // What the latest request carried, written on the door's strand.
  std::mutex carriedLock;
  std::optional<InstanceDoor::Activation> carriedToken;
  std::optional<InstanceDoor::Activation> carried() {
    std::lock_guard guard(carriedLock);
    return carriedToken;
  }

  std::unique_ptr<InstanceDoor> open(InstanceDoor::Options options = {},
                                     std::chrono::milliseconds patience = 200ms) {
    options.patience = patience;
    return std::make_unique<InstanceDoor>(
        threads.main, path,
        [this](std::optional<InstanceDoor::Activation> activation) {
          {
            std::lock_guard guard(carriedLock);
            carriedToken = std::move(activation);
          }
          ++asked;
          return windows.load();
        },
        options);
  }
};

TEST_F(DoorTest, ASecondStartIsAnsweredAndTheFirstShows) {
  auto door = open();
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  EXPECT_EQ(asked, 1);
  // Without windows there is nothing to show, and the answer says so.
  windows = false;
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::noWindows);
  EXPECT_EQ(asked, 2);
  door.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::none);
}

TEST_F(DoorTest, TheDoorIsTheDataFoldersOwnAndPrivate) {
  EnginePaths paths(Environment{{"PARLORIX_HOME", folder.path.string()}});
  EXPECT_EQ(InstanceDoor::path(paths), (folder.path / "show.sock").string());
  auto door = open();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DoorTest, WhatIsNotTheRequestGetsNoAnswerAndTheDoorStaysOpen) {
  auto door = open();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"another request", "quit\n"},
                        {"the request with more", "show me\n"},
                        {"a long line", std::string(4096, 's')},
                        {"nothing at all", ""},
                        {"no line feed", "show"}};
  for (const auto& c : cases) {
    LineSocketClient client(path);
    if (!c.bytes.empty()) {
      ASSERT_GT(::send(client.fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), 0) << c.name;
    }
    // The door closes without a word, at the latest after its patience.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readLine(2.0), std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << c.name;
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
}

TEST_F(DoorTest, ProcessesOfAnotherUserAreNotHeard) {
  InstanceDoor::Options options;
  options.user = ::getuid() + 1;
  auto door = open(options);
  EXPECT_EQ(InstanceDoor::ask(path, {}, 1), InstanceDoor::Answer::none);
  EXPECT_EQ(asked, 0);
}

// Silent connections cannot keep a second start out: past the most waiting
// at once, a new one closes the oldest silent one, and the second start says
// its line at once.
TEST_F(DoorTest, SilentConnectionsDoNotKeepASecondStartOut) {
  InstanceDoor::Options options;
  options.connections = 2;
  auto door = open(options, 2000ms);
  LineSocketClient first(path);
  LineSocketClient second(path);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  EXPECT_EQ(asked, 1);
  // The oldest silent one made room; the other still waits for its line.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(first.readLine(5.0), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  // Twenty idle connections beside the default limits, as many as a
  // program may open: a second start is answered all the same.
  auto roomy = std::move(door);
  roomy.reset();
  door = open({}, 2000ms);
  std::vector<std::unique_ptr<LineSocketClient>> idle;
  for (int i = 0; i < 20; ++i)
    idle.push_back(std::make_unique<LineSocketClient>(path));
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  EXPECT_EQ(asked, 2);
}

TEST_F(DoorTest, ADoorLeftBehindIsReplacedALiveOneIsNot) {
  // What a killed copy leaves: a socket file nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::none);
  auto door = open();
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  EXPECT_THROW(open(), SocketError);
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  // Another file in its place stays when the door goes.
  std::filesystem::remove(path);
  std::ofstream(path) << "someone else's";
  door.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The launcher gave the second start a token that lets a window take the
// focus; the running copy gets it with the request.
TEST_F(DoorTest, TheLaunchersTokenReachesTheRunningCopy) {
  using Kind = InstanceDoor::Activation::Kind;
  auto door = open();
  for (const InstanceDoor::Activation& token :
       {InstanceDoor::Activation{Kind::xdgActivation, "kwin-7b2c_TIME123"},
        InstanceDoor::Activation{Kind::startupId, "xterm-1234-host-5_TIME987654"}}) {
    EXPECT_EQ(InstanceDoor::ask(path, token), InstanceDoor::Answer::shown);
    EXPECT_EQ(carried(), token);
  }
  EXPECT_EQ(InstanceDoor::ask(path), InstanceDoor::Answer::shown);
  EXPECT_EQ(carried(), std::nullopt);
  // A value that is no token is not sent: the window still comes.
  EXPECT_EQ(InstanceDoor::ask(path, InstanceDoor::Activation{Kind::startupId, "two words"}),
            InstanceDoor::Answer::shown);
  EXPECT_EQ(carried(), std::nullopt);
  EXPECT_EQ(asked, 4);
}

TEST(DoorRequest, LinesAndTokens) {
  using Kind = InstanceDoor::Activation::Kind;
  using Activation = InstanceDoor::Activation;
  struct Case {
    std::string line;
    std::optional<std::optional<Activation>> asks;
  };
  const Case cases[] = {
      {"show", std::optional<Activation>()},
      {"show xdg-activation abc", Activation{Kind::xdgActivation, "abc"}},
      {"show startup-id id_TIME1", Activation{Kind::startupId, "id_TIME1"}},
      {"show startup-id " + std::string(255, 'x'),
       Activation{Kind::startupId, std::string(255, 'x')}},
      {"show startup-id " + std::string(256, 'x'), std::nullopt},
      {"show startup-id", std::nullopt},
      {"show startup-id ", std::nullopt},
      {"show startup-id a b", std::nullopt},
      {"show startup-id a\tb", std::nullopt},
      {std::string("show startup-id a\0b", 19), std::nullopt},
      {"show other abc", std::nullopt},
      {"show me", std::nullopt},
      {"shown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstanceDoor::parseRequest(c.line), c.asks) << c.line;
  // Every line the asking side makes is one the door reads back.
  for (const auto& token :
       {Activation{Kind::xdgActivation, "t"}, Activation{Kind::startupId, "s_TIME2"}})
    EXPECT_EQ(InstanceDoor::parseRequest(InstanceDoor::requestLine(token)),
              std::optional<std::optional<Activation>>(token));

  EXPECT_EQ(
      InstanceDoor::activationFrom({{"XDG_ACTIVATION_TOKEN", "w"}, {"DESKTOP_STARTUP_ID", "x"}}),
      (Activation{Kind::xdgActivation, "w"}))
      << "Wayland's token first";
  EXPECT_EQ(
      InstanceDoor::activationFrom({{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x"}}),
      (Activation{Kind::startupId, "x"}))
      << "an empty value is no token";
  EXPECT_EQ(InstanceDoor::activationFrom({{"DESKTOP_STARTUP_ID", "a\nb"}}), std::nullopt);
  EXPECT_EQ(InstanceDoor::activationFrom({}), std::nullopt);
}

}  // namespace
}  // namespace parlorix::testing
