// Temporary folders and child processes for the signing tool's tests: the
// tool, the application and its bridge helper run as the person would run
// them, each with bounded time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Tests/support/ChildEnvironment.hpp"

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

struct TemporaryFolder {
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "codesign-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  std::filesystem::path path;
};

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// This process's environment without the application's own variables, with
// the given ones in place of any of the same name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
  return parlorix::testing::childEnvironment(set, {"PARLORIX_"});
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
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
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  auto args = pointers(argv);
  auto envp = pointers(environment);
  pid_t pid = -1;
  int failure = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (failure != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(failure));
  }

  ::signal(SIGPIPE, SIG_IGN);
  Outcome outcome;
  (void)!::write(in[1], input.data(), input.size());
  int inputEnd = in[1];
  auto endInputOnceAnswered = [&] {
    if (inputEnd >= 0 && static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(),
                                                             '\n')) >= linesBeforeEnd) {
      ::close(inputEnd);
      inputEnd = -1;
    }
  };

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  if (inputEnd >= 0) ::close(inputEnd);
  // A program that closed its output may still be running: it too gets
  // only what is left of the time.
  int status = 0;
  bool ended = false;
  while (open == 0 && !ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else if (WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  return outcome;
}

// A program left running in the background, its standard error kept in a
// file; killed when it goes out of scope.
class Background {
 public:
  Background(std::vector<std::string> argv, std::vector<std::string> environment,
             const std::filesystem::path& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto args = pointers(argv);
    auto envp = pointers(environment);
    int failure =
        ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
      throw std::runtime_error("posix_spawn: " + std::string(std::strerror(failure)));
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }

  // Sends SIGTERM and returns the exit status once it ended within the
  // limit; nothing when it did not or died of a signal.
  std::optional<int> terminate(std::chrono::milliseconds limit = 10s) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace parlorix::codesign::testing
