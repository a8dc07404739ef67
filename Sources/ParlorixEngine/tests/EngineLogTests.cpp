// Whether the log writes is decided once per process from its environment,
// so each case runs this test program again as a child with the environment
// under test and reads what the child wrote to standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"
#include "ParlorixRecords/WireError.hpp"
#include "Tests/support/ChildEnvironment.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using testing::EngineHarness;

// Marks the child's environment. Without it the LogChild case skips itself, so an ordinary run of
// the whole program does not execute the child's side in the parent.
constexpr const char* childMark = "PARLORIX_LOG_TEST_CHILD";

struct ChildRun {
  // Stays -1 when the pipe or the spawn fails. WIFEXITED(-1) is false, so the caller's first
  // assertion reports such a run.
  int status = -1;
  std::string errors;
};

// Runs this program's LogChild cases with PARLORIX_DEBUG set to `debug`, or
// removed when none.
ChildRun runChild(std::optional<std::string> debug) {
  auto environment = parlorix::testing::childEnvironment(
      {std::string(childMark) + "=1", debug ? "PARLORIX_DEBUG=" + *debug : "PARLORIX_DEBUG"});
  auto envp = parlorix::testing::environmentPointers(environment);

  // posix_spawn takes argv as mutable char pointers, hence named strings that outlive the call
  // rather than literals.
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=LogChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};

  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // The child's own test report goes to standard output and is dropped, so that it does not mix
  // with the parent's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  // The parent's write end must be closed before reading: read reports end of file only once no
  // process holds that end open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  ChildRun run;
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return run;
  }
  char buffer[4096];
  ssize_t got = 0;
  // Reads to the end before waiting. A child that filled the pipe would block in write, and
  // waiting for it first would hang both.
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    run.errors.append(buffer, got);
  ::close(pipeEnds[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(EngineLog, WritesOnlyWithPARLORIX_DEBUG) {
  // The empty string is a case of its own: being set is what turns the log on, whatever the value.
  for (std::optional<std::string> debug :
       {std::optional<std::string>("1"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    ChildRun child = runChild(debug);
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errors;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.errors;
    if (debug) {
      EXPECT_EQ(count(child.errors, "[parlorix] plain line\n"), 1u) << child.errors;
      EXPECT_EQ(count(child.errors, "[parlorix] could not record an event: cannot handle 2\n"), 1u)
          << child.errors;
    } else {
      EXPECT_EQ(child.errors.find("[parlorix]"), std::string::npos) << child.errors;
    }
  }
}

// ---- The child's side ----

// Takes the events in place of the ingest; the one saying "2" fails.
struct FailingHandler {
  std::vector<std::string> handled;

  asio::awaitable<void> take(Wire::Event event) {
    const auto& log = std::get<Wire::Event::Log>(event.value);
    // Noted before the throw, so the failing event counts among the three the test waits for.
    handled.push_back(log.message);
    if (log.message == "2") throw WireError("database", "cannot handle 2");
    co_return;
  }
};

TEST(LogChild, WritesLinesAndGoesOnAfterAFailedEvent) {
  if (!std::getenv(childMark)) GTEST_SKIP() << "runs as a child of EngineLog";
  const bool expected = std::getenv("PARLORIX_DEBUG") != nullptr;
  EXPECT_EQ(Log::enabled(), expected);

  bool computed = false;
  // The line comes from a callable, so a silent log can skip the work of building it; `computed`
  // shows whether it ran.
  Log::write([&] {
    computed = true;
    return std::string("plain line");
  });
  EXPECT_EQ(computed, expected);

  FailingHandler handler;
  EngineHarness h;
  h.whatsApp->answer("accounts", hublet::JSON::Array{});
  auto engine = h.makeEngine();
  engine->eventPump().handleWith(
      [&handler](Wire::Event event) { return handler.take(std::move(event)); });
  h.run(engine->start());
  h.whatsApp->emitFromThread({Wire::Event::Log{"info", "t", "1"},
                              Wire::Event::Log{"info", "t", "2"},
                              Wire::Event::Log{"info", "t", "3"}});
  // Reaches three only if the pump outlives the exception thrown for "2".
  h.runUntil([&] { return handler.handled.size() == 3; });
  EXPECT_EQ(handler.handled, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace parlorix
