// A temporary bridge helper for peer tests: a copy of a small system program
// in a folder of its own, signed or not with a throwaway key, that can be
// started and replaced on disk while it runs.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"
#include "ParlorixTransport/Peer.hpp"

namespace parlorix::testing {

class SignedHelper {
 public:
  // A copy of `program` (by default one that only sleeps).
  explicit SignedHelper(const std::filesystem::path& program = "/bin/sleep") {
    std::string pattern = "/tmp/helper-XXXXXX";
    folder = ::mkdtemp(pattern.data());
    executable = folder / "parlorix";
    std::filesystem::copy_file(program, executable);
    std::ofstream(folder / "helper.dat") << "resource";
  }
  ~SignedHelper() {
    stop();
    std::filesystem::remove_all(folder);
  }
  SignedHelper(const SignedHelper&) = delete;
  SignedHelper& operator=(const SignedHelper&) = delete;

  void sign(const platform::SigningKey& key, const std::string& identifier) {
    platform::CodeManifest::sign(executable, identifier, {"helper.dat"}, key);
  }

  // Runs the helper; the returned peer is what the socket server would see.
  Peer start() { return start({"30"}); }
  Peer start(std::vector<std::string> arguments) {
    std::string path = executable.string();
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn returns once the new program runs, so /proc/<pid>/exe
    // already names the helper.
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
    auto token = platform::ProcessToken::capture(pid, static_cast<std::uint32_t>(::getuid()));
    return Peer{static_cast<std::uint32_t>(::getuid()), pid,
                token ? std::optional(token->encoded()) : std::nullopt};
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
  }

  // Puts other code at the executable's path, the way an update does.
  void replaceOnDisk() {
    auto replacement = folder / "parlorix.new";
    std::filesystem::copy_file("/bin/true", replacement);
    std::filesystem::rename(replacement, executable);
  }

  std::filesystem::path folder;
  std::filesystem::path executable;
  pid_t pid = 0;
};

}  // namespace parlorix::testing
