// The bridge helper as an AI app starts it, as a child process with pipes
// for its standard streams, for the tests that drive it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"
#include "Support.hpp"
#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/ChildProcess.hpp"
#include "Tests/support/Descriptors.hpp"
#include "Tests/support/Eventually.hpp"

namespace parlorix::testing {

// The helper as a child process. Its standard input is a pipe the test
// writes unless `input` is given; its output a pipe the test reads unless
// `output` is given (the test then reads `reading`, which it hands over).
// The descriptors given for its streams stay the test's.
class HelperProcess {
 public:
  HelperProcess(const std::string& socket, const std::filesystem::path& home, int input = -1,
                int output = -1, int reading = -1)
      : child_({PARLORIX_HELPER},
               childEnvironment({"PARLORIX_SOCKET=" + socket, "PARLORIX_HOME=" + home.string()},
                                {"PARLORIX_"}),
               {.input = input >= 0 ? Stream::from(input) : Stream::piped(),
                .output = output >= 0 ? Stream::from(output) : Stream::piped()}),
        reading_(reading >= 0 ? reading : child_.output()),
        lines_(reading_) {}
  ~HelperProcess() {
    child_.closeInput();
    if (reading_ != child_.output()) closeQuietly(reading_);
  }

  bool started() const { return child_.started(); }
  bool write(std::string_view bytes) { return writeAll(child_.input(), bytes); }
  void endInput() { child_.closeInput(); }
  void kill() { child_.signal(SIGKILL); }

  // The next line of its output (a terminal's CR dropped), or nothing at
  // its end or after a few seconds.
  std::optional<std::string> line() {
    auto next = lines_.next();
    if (next && next->ends_with('\r')) next->pop_back();
    return next;
  }
  std::optional<std::string> idOfNext() {
    auto text = line();
    if (!text) return std::nullopt;
    return idOf(hublet::JSON::parse(*text));
  }
  // True when its output ends, with nothing more, within a few seconds.
  bool outputEnded() { return !line() && lines_.pending() == 0; }

  // What its standard input is now, as the system names it.
  std::string standardInput() const {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/" + std::to_string(child_.pid()) + "/fd/0",
                                         ignored);
  }
  // Whether it lets go of the app's input: the server may answer from the
  // handed-over streams before the helper has read that they were taken.
  bool letGoOfInput() const {
    return eventually([&] { return standardInput() == "/dev/null"; });
  }

  // Its exit status (-1 for a signal; -2 when it has not ended in time).
  int wait() {
    const auto status = child_.waitStatus();
    if (!status) return -2;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  std::string error() {
    std::string text;
    char buffer[4096];
    ::fcntl(child_.error(), F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(child_.error(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  ChildProcess child_;
  int reading_;
  LineReader lines_;
};

}  // namespace parlorix::testing
