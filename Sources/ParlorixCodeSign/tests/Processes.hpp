// Temporary folders and child processes for the signing tool's tests: the
// tool, the application and its bridge helper run as the person would run
// them, each with bounded time.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/ChildProcess.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace parlorix::codesign::testing {

using namespace std::chrono_literals;

// The build's test signing key, which the build trusts; none when the
// openssl tool was missing at configure time.
#ifdef PARLORIX_TEST_SIGNING_KEY
inline const char* const testKey = PARLORIX_TEST_SIGNING_KEY;
#else
inline const char* const testKey = nullptr;
#endif

// The signing tool of this build.
inline const std::string tool = PARLORIX_CODESIGN;

using parlorix::testing::TemporaryFolder;

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// This process's environment without the application's own variables, with
// the given ones in place of any of the same name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
  return parlorix::testing::childEnvironment(set, {"PARLORIX_"});
}

struct Outcome {
  // The exit status; nothing when the program did not end in time or died
  // of a signal.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs a program to its end, with `input` on its standard input, and
// collects what it writes. The input is closed once the program has written
// `linesBeforeEnd` lines (at once when none are awaited), as a client closes
// after its answers came. A program still running after `limit` is killed:
// the limit is for a program that would never end, generous enough for a
// release's zipping and sealing on a loaded machine.
inline Outcome run(std::vector<std::string> argv, std::vector<std::string> environment,
                   const std::string& input = {}, std::size_t linesBeforeEnd = 0,
                   std::chrono::milliseconds limit = 90s) {
  using parlorix::testing::ChildProcess;
  ChildProcess child(std::move(argv), std::move(environment));
  if (!child.started()) throw std::runtime_error(child.failure());

  ::signal(SIGPIPE, SIG_IGN);
  Outcome outcome;
  (void)!::write(child.input(), input.data(), input.size());
  auto endInputOnceAnswered = [&] {
    if (static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n')) >=
        linesBeforeEnd)
      child.closeInput();
  };

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{child.output(), POLLIN, 0}, {child.error(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  endInputOnceAnswered();
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        endInputOnceAnswered();
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  child.closeInput();
  // A program that closed its output may still be running: it too gets
  // only what is left of the time; one that did not is killed at once.
  if (open == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    outcome.status = child.exitCode(std::max(left, 0ms));
  }
  return outcome;
}

// A program left running in the background, its standard error kept in a
// file; killed when it goes out of scope.
class Background {
 public:
  Background(std::vector<std::string> argv, std::vector<std::string> environment,
             const std::filesystem::path& errors)
      : child_(std::move(argv), std::move(environment),
               {.input = parlorix::testing::Stream::none(),
                .output = parlorix::testing::Stream::inherited(),
                .error = parlorix::testing::Stream::toFile(errors)}) {
    if (!child_.started()) throw std::runtime_error(child_.failure());
  }

  pid_t pid() const { return child_.pid(); }

  // Sends SIGTERM and returns the exit status once it ended within the
  // limit; nothing when it did not or died of a signal.
  std::optional<int> terminate(std::chrono::milliseconds limit = 10s) {
    child_.signal(SIGTERM);
    return child_.exitCode(limit);
  }

 private:
  parlorix::testing::ChildProcess child_;
};

}  // namespace parlorix::codesign::testing
