// The built application as a process: started with a temporary home, it
// serves its socket, refuses a second copy when it runs without windows,
// brings its window forward for a second start when it has them, and ends
// cleanly on SIGTERM, SIGINT and SIGHUP; its words are answered before it
// starts.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "HelperProcess.hpp"
#include "ParlorixCore/Version.hpp"
#include "Support.hpp"
#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/ChildProcess.hpp"
#include "Tests/support/Eventually.hpp"

namespace parlorix::testing {
namespace {

using namespace std::chrono_literals;

// The process environment without the application's own variables, with the
// given home and `more` in place of any variables of the same names.
std::vector<std::string> environmentWith(const std::string& home,
                                         const std::vector<std::string>& more = {}) {
  std::vector<std::string> set{"PARLORIX_HOME=" + home};
  set.insert(set.end(), more.begin(), more.end());
  return parlorix::testing::childEnvironment(set, {"PARLORIX_"});
}

// With windows, on an offscreen desktop: the test person runs the interface
// there when no display is set.
std::vector<std::string> withWindows() {
  return {"PARLORIX_TEST_PERSON=deny", "DISPLAY=", "WAYLAND_DISPLAY="};
}

// One started copy of the application; its standard error (and output, when
// a file is given for it) is kept in a file; `more` adds to its environment.
class Application {
 public:
  Application(const std::string& home, const std::filesystem::path& errors,
              const std::vector<std::string>& words = {}, const std::filesystem::path& output = {},
              const std::vector<std::string>& more = {})
      : child_(commandLine(words), environmentWith(home, more),
               {.input = Stream::inherited(),
                .output = output.empty() ? Stream::inherited() : Stream::toFile(output),
                .error = Stream::toFile(errors)}) {
    if (!child_.started()) throw std::runtime_error(child_.failure());
  }

  // The exit status once the process ended within the time; nothing when it
  // is still running or died of a signal.
  std::optional<int> exitStatus(std::chrono::milliseconds limit = 10s) {
    return child_.exitCode(limit);
  }

  void terminate(int signal = SIGTERM) { child_.signal(signal); }

 private:
  static std::vector<std::string> commandLine(const std::vector<std::string>& words) {
    std::vector<std::string> argv{PARLORIX_APPLICATION};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  ChildProcess child_;
};

bool becomesLive(const std::string& socket) {
  for (int i = 0; i < 500; ++i) {
    if (LineSocketClient::isLive(socket)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Process, ServesRefusesASecondCopyAndEndsCleanlyOnSigterm) {
  TemporaryFolder folder;
  const std::string home = (folder.path / "home").string();
  const std::string socket = home + "/engine.sock";

  Application first(home, folder.path / "first.err");
  ASSERT_TRUE(becomesLive(socket)) << contents(folder.path / "first.err");
  {
    Bridge bridge(socket);
    ASSERT_TRUE(bridge.admit());
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    auto reply = bridge.json();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*(*(*(*reply)["result"])["serverInfo"])["name"], hublet::JSON("parlorix"));
  }

  Application second(home, folder.path / "second.err");
  EXPECT_EQ(second.exitStatus(), 1);
  EXPECT_EQ(contents(folder.path / "second.err"),
            "Parlorix could not start: Parlorix is already running (its socket is live at " +
                socket + ").\n");
  EXPECT_TRUE(LineSocketClient::isLive(socket));

  first.terminate();
  EXPECT_EQ(first.exitStatus(), 0) << contents(folder.path / "first.err");
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(Process, ASecondStartShowsTheRunningWindowAndEndsWell) {
  TemporaryFolder folder;
  const std::string home = (folder.path / "home").string();
  const std::string door = home + "/show.sock";

  Application first(home, folder.path / "first.err", {}, {}, withWindows());
  ASSERT_TRUE(becomesLive(door)) << contents(folder.path / "first.err");
  // The second start ends well only on the running copy's answer that it
  // took the request.
  Application second(home, folder.path / "second.err", {}, {}, withWindows());
  EXPECT_EQ(second.exitStatus(), 0) << contents(folder.path / "second.err");
  EXPECT_EQ(contents(folder.path / "second.err"), "");
  EXPECT_TRUE(LineSocketClient::isLive(home + "/engine.sock"));

  first.terminate();
  EXPECT_EQ(first.exitStatus(), 0) << contents(folder.path / "first.err");
  EXPECT_FALSE(std::filesystem::exists(door));
}

// The door is live before the interface is built, and a person's session can
// end right then (a logout just after the login started it): the shutdown
// the SIGTERM starts may end before the interface's event loop runs, which
// must still end at once instead of running on for nobody.
TEST(Process, ASigtermWhileTheWindowsAreStillBeingBuiltEndsTheApplication) {
  for (int start = 0; start < 3; ++start) {
    TemporaryFolder folder;
    const std::string home = (folder.path / "home").string();
    const std::string door = home + "/show.sock";
    Application application(home, folder.path / "errors", {}, {}, withWindows());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(door); }))
        << contents(folder.path / "errors");
    application.terminate();
    EXPECT_EQ(application.exitStatus(60s), 0) << contents(folder.path / "errors");
    EXPECT_FALSE(std::filesystem::exists(door));
  }
}

// An AI app that keeps its own copy of the output it gave the genuine
// helper, clears O_NONBLOCK on it once the application has it (one open file
// description, one set of flags), sends 400 calls and never reads: the
// application writes through a description of its own, so no thread of it
// blocks; another agent is answered, and SIGTERM ends the application.
TEST(Process, AnAppThatClearsTheFlagAndNeverReadsFreezesNothing) {
  if (!PARLORIX_EXPECT_DEVELOPMENT)
    GTEST_SKIP() << "A release build's helper does not honour PARLORIX_SOCKET.";
  TemporaryFolder folder;
  const std::string home = (folder.path / "home").string();
  const std::string socket = home + "/engine.sock";
  Application application(home, folder.path / "errors");
  ASSERT_TRUE(becomesLive(socket)) << contents(folder.path / "errors");
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"Process Test","version":"1"}}})";
  // An agent's initialize through the socket, timed.
  auto initializeTime = [&]() -> std::optional<std::chrono::steady_clock::duration> {
    Bridge bridge(socket);
    if (!bridge.admit()) return std::nullopt;
    const auto asked = std::chrono::steady_clock::now();
    bridge.send(initialize);
    auto reply = bridge.json(30);
    if (!reply || idOf(*reply) != "1") return std::nullopt;
    return std::chrono::steady_clock::now() - asked;
  };
  // The first waits for the engine's start.
  ASSERT_TRUE(initializeTime());
  const auto idle = initializeTime();
  ASSERT_TRUE(idle);

  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  HelperProcess hostile(socket, home, -1, output[1], output[0]);
  ASSERT_TRUE(hostile.started());
  ASSERT_TRUE(hostile.write(initialize + "\n"));
  ASSERT_EQ(hostile.idOfNext(), "1");
  ASSERT_TRUE(hostile.letGoOfInput());
  ASSERT_EQ(::fcntl(output[1], F_SETFL, ::fcntl(output[1], F_GETFL) & ~O_NONBLOCK), 0);
  std::string calls;
  for (int id = 2; id <= 401; ++id)
    calls += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
  ASSERT_TRUE(hostile.write(calls));
  // The application answers until the pipe it may not block on is full.
  const int capacity = ::fcntl(output[0], F_GETPIPE_SZ);
  ASSERT_TRUE(eventually([&] {
    int waiting = 0;
    return ::ioctl(output[0], FIONREAD, &waiting) == 0 && waiting >= capacity / 2;
  }));

  const auto busy = initializeTime();
  ASSERT_TRUE(busy) << "another agent was not answered beside the app that never reads";
  // Generous for a loaded machine; a frozen application answered nobody.
  EXPECT_LT(*busy, 5s);
  const auto terminating = std::chrono::steady_clock::now();
  application.terminate();
  EXPECT_EQ(application.exitStatus(10s), 0) << contents(folder.path / "errors");
  const auto ended = std::chrono::steady_clock::now() - terminating;
  EXPECT_LT(ended, 5s);
  using ms = std::chrono::duration<double, std::milli>;
  std::cout << "initialize idle " << ms(*idle).count() << " ms, beside the app that never reads "
            << ms(*busy).count() << " ms; SIGTERM ended the application in " << ms(ended).count()
            << " ms\n";
  ::close(output[1]);
}

// Ctrl-C on its terminal and the end of the terminal's session end it as
// SIGTERM does: orderly, with the socket taken away.
TEST(Process, EndsCleanlyOnEveryTerminationSignal) {
  for (int signal : {SIGINT, SIGHUP}) {
    TemporaryFolder folder;
    const std::string home = (folder.path / "home").string();
    Application application(home, folder.path / "errors");
    ASSERT_TRUE(becomesLive(home + "/engine.sock")) << contents(folder.path / "errors");
    application.terminate(signal);
    EXPECT_EQ(application.exitStatus(), 0) << strsignal(signal) << contents(folder.path / "errors");
    EXPECT_FALSE(std::filesystem::exists(home + "/engine.sock")) << strsignal(signal);
  }
}

// Its words are answered before anything starts: nothing is served and no
// home is made.
TEST(Process, AnswersHelpAndVersionAndRefusesOtherWords) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string output;  // how standard output begins
    std::string errors;  // how standard error begins
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: Parlorix [--help | --version]\n", ""},
      {{"-h"}, 0, "Usage: Parlorix [--help | --version]\n", ""},
      {{"--version"}, 0, "Parlorix " + std::string(ParlorixVersion::string) + "\n", ""},
      {{"--verbose"}, 2, "", "Parlorix: unknown option '--verbose'\n\nUsage: Parlorix"},
      {{"--help", "now"}, 2, "", "Parlorix: unknown command 'now'\n\nUsage: Parlorix"},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    const std::string home = (folder.path / "home").string();
    Application application(home, folder.path / "errors", c.words, folder.path / "output");
    EXPECT_EQ(application.exitStatus(), c.status) << c.words.front();
    const std::string output = contents(folder.path / "output");
    const std::string errors = contents(folder.path / "errors");
    EXPECT_EQ(output.substr(0, c.output.size()), c.output) << output;
    EXPECT_EQ(errors.substr(0, c.errors.size()), c.errors) << errors;
    EXPECT_EQ(output.empty() || c.output.empty(), c.output.empty()) << output;
    EXPECT_EQ(errors.empty(), c.errors.empty()) << errors;
    EXPECT_FALSE(std::filesystem::exists(home));
  }
}

}  // namespace
}  // namespace parlorix::testing
