// The bridge helper as an AI app starts it, as a child process with pipes
// for its standard streams, for the tests that drive it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixTransport/LineFramer.hpp"
#include "ParlorixTransport/tests/Eventually.hpp"
#include "Support.hpp"
#include "Tests/support/ChildEnvironment.hpp"

namespace parlorix::testing {

inline void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The helper as a child process. Its standard input is a pipe the test
// writes unless `input` is given; its output a pipe the test reads unless
// `output` is given (the test then reads `reading`).
class HelperProcess {
 public:
  HelperProcess(const std::string& socket, const std::filesystem::path& home, int input = -1,
                int output = -1, int reading = -1)
      : reading_(reading) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    inWrite_ = in[1];
    if (reading_ < 0) reading_ = out[0];
    errRead_ = err[0];
    auto entries = parlorix::testing::childEnvironment(
        {"PARLORIX_SOCKET=" + socket, "PARLORIX_HOME=" + home.string()}, {"PARLORIX_"});
    auto envp = parlorix::testing::environmentPointers(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input >= 0 ? input : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output >= 0 ? output : out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = PARLORIX_HELPER;
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (reading_ != out[0]) ::close(out[0]);
  }
  ~HelperProcess() {
    closeQuietly(inWrite_);
    if (pid_ > 0 && status_ < -1) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    closeQuietly(reading_);
    closeQuietly(errRead_);
  }

  bool started() const { return pid_ > 0; }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(inWrite_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void endInput() { closeQuietly(inWrite_); }
  void kill() { ::kill(pid_, SIGKILL); }

  // The next line of its output (a terminal's CR dropped), or nothing at
  // its end or after a few seconds.
  std::optional<std::string> line() {
    for (;;) {
      if (auto next = framer_.next()) {
        if (next->ends_with('\r')) next->pop_back();
        return next;
      }
      pollfd p{reading_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return std::nullopt;
      char buffer[65536];
      ssize_t n = ::read(reading_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      framer_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  std::optional<std::string> idOfNext() {
    auto text = line();
    if (!text) return std::nullopt;
    return idOf(hublet::JSON::parse(*text));
  }
  // True when its output ends, with nothing more, within a few seconds.
  bool outputEnded() { return !line() && framer_.pending() == 0; }

  // What its standard input is now, as the system names it.
  std::string standardInput() const {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/0", ignored);
  }
  // Whether it lets go of the app's input: the server may answer from the
  // handed-over streams before the helper has read that they were taken.
  bool letGoOfInput() const {
    return eventually([&] { return standardInput() == "/dev/null"; });
  }

  // Its exit status (-1 for a signal; -2 when it has not ended in time).
  int wait() {
    if (status_ >= -1) return status_;
    eventually([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    return status_ >= -1 ? status_ : -2;
  }
  std::string error() {
    std::string text;
    char buffer[4096];
    ::fcntl(errRead_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(errRead_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -2;
  int inWrite_ = -1;
  int reading_ = -1;
  int errRead_ = -1;
  LineFramer framer_;
};

}  // namespace parlorix::testing
