// A program a test starts: each standard stream a pipe to the test, a
// descriptor the test passes on, a file, /dev/null or the test's own; waited for with a
// generous deadline, and killed and reaped if it is still running when the
// test lets go of it. Runs on the calling thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlorix::testing {

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind { pipe, descriptor, file, nothing, inherited };
  Kind kind = Kind::pipe;
  int fd = -1;
  std::filesystem::path file;

  // A pipe whose other end the test holds.
  static Stream piped() { return {}; }
  // A descriptor of the test's, which stays the test's to close.
  static Stream from(int fd) { return {Kind::descriptor, fd, {}}; }
  // A file made afresh (for the input: read).
  static Stream toFile(std::filesystem::path file) { return {Kind::file, -1, std::move(file)}; }
  // /dev/null.
  static Stream none() { return {Kind::nothing, -1, {}}; }
  // The test's own.
  static Stream inherited() { return {Kind::inherited, -1, {}}; }
};

struct ChildStreams {
  Stream input = Stream::piped();
  Stream output = Stream::piped();
  Stream error = Stream::piped();
  // When set, the error stream is the output's.
  bool errorToOutput = false;
};

class ChildProcess {
 public:
  // `argv` starts with the program's path; `environment` holds its
  // "NAME=value" entries, all of them. It starts in `directory` when one is
  // given.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
               ChildStreams streams = {}, const std::filesystem::path& directory = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Why it did not start.
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }

  // The test's ends of the piped streams (-1 for a stream not piped).
  int input() const { return input_; }
  int output() const { return output_; }
  int error() const { return error_; }
  void closeInput();
  void closeOutput();

  void signal(int number) const;
  // Its waitpid status once it ended within `limit`; nothing while it runs.
  std::optional<int> waitStatus(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Its exit code once it ended within `limit`; nothing while it runs or
  // when a signal ended it.
  std::optional<int> exitCode(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string failure_;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
};

}  // namespace parlorix::testing
