/*
 * Starts a program with posix_spawn and looks after it until it is reaped. The constructor turns
 * the stream settings into file actions, spawns, and keeps the test's pipe ends. After that,
 * signal, waitStatus and the destructor act on pid_ only while it names a child whose status has
 * not been collected.
 */
#include "Tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/Descriptors.hpp"
#include "Tests/support/Eventually.hpp"

namespace parlorix::testing {

namespace {

// Arranges one stream of the child; the child's end of a pipe is kept in
// `childEnds` for closing once it started, the test's in `ours`. False when
// no pipe could be made.
bool arrange(posix_spawn_file_actions_t& actions, const Stream& stream, int target, bool reading,
             std::vector<int>& childEnds, int& ours) {
  switch (stream.kind) {
    case Stream::Kind::pipe: {
      int fds[2];
      // Close-on-exec keeps the test's end out of the child, which would otherwise hold its own
      // input open and never see it end. The dup2 below gives the target number a copy without the
      // flag.
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      const int childEnd = reading ? fds[0] : fds[1];
      ours = reading ? fds[1] : fds[0];
      childEnds.push_back(childEnd);
      posix_spawn_file_actions_adddup2(&actions, childEnd, target);
      break;
    }
    case Stream::Kind::descriptor:
      posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
      break;
    case Stream::Kind::file:
      posix_spawn_file_actions_addopen(&actions, target, stream.file.c_str(),
                                       reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
    case Stream::Kind::nothing:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", reading ? O_RDONLY : O_WRONLY,
                                       0);
      break;
    case Stream::Kind::inherited:
      break;
  }
  return true;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                           ChildStreams streams, const std::filesystem::path& directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> childEnds;
  bool piped = arrange(actions, streams.input, STDIN_FILENO, true, childEnds, input_) &&
               arrange(actions, streams.output, STDOUT_FILENO, false, childEnds, output_);
  // File actions run in the order they were added, so this copies the output stream as already
  // redirected above. error_ stays -1.
  if (streams.errorToOutput)
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  else
    piped = piped && arrange(actions, streams.error, STDERR_FILENO, false, childEnds, error_);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  auto args = environmentPointers(argv);
  auto envp = environmentPointers(environment);
  const int failed =
      piped ? ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data())
            : errno;
  posix_spawn_file_actions_destroy(&actions);
  // A started child has its own copies. Were the test to keep the write end of the output pipe,
  // reading it would never reach the end of input.
  for (int& fd : childEnds)
    closeQuietly(fd);
  if (failed != 0) {
    // Makes started() false, which keeps signal and the destructor from calling kill with -1, a
    // value that addresses every process the test may signal.
    pid_ = -1;
    failure_ = "starting " + argv[0] + ": " + std::strerror(failed);
  }
}

ChildProcess::~ChildProcess() {
  closeQuietly(input_);
  // A child already reaped is left alone, since its pid may belong to another process by now.
  if (started() && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeQuietly(output_);
  closeQuietly(error_);
}

void ChildProcess::closeInput() {
  closeQuietly(input_);
}
void ChildProcess::closeOutput() {
  closeQuietly(output_);
}

void ChildProcess::signal(int number) const {
  if (started() && !status_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so its status is kept and later calls return it at once.
  if (!started() || status_) return status_;
  eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = status;
        return true;
      },
      limit);
  return status_;
}

std::optional<int> ChildProcess::exitCode(std::chrono::milliseconds limit) {
  const auto status = waitStatus(limit);
  // A child ended by SIGKILL, say, has no exit code; waitStatus tells that case apart from a child
  // still running.
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

}  // namespace parlorix::testing
