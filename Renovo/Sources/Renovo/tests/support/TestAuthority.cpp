/*
 * Runs outside programs and uses them to build a short-lived certificate authority. startIn()
 * spawns a program in a folder, runIn() waits for it and reduces the result to one number, and
 * make() chains three openssl runs whose files in that folder feed one another. The finished PEM
 * files are then read back into memory.
 */
#include "TestAuthority.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "TestBundles.hpp"

extern char** environ;

namespace renovo::testing {

namespace fs = std::filesystem;

pid_t startIn(const fs::path& folder, std::vector<std::string> words, int output) {
  std::vector<char*> argv;
  // The pointers lead into this function's own copy of the words, which must stay unchanged until
  // the spawn. At least the program's name is required.
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplication happens in the child; the caller still owns `output` and closes it.
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

int runIn(const fs::path& folder, std::vector<std::string> words) {
  pid_t pid = startIn(folder, std::move(words));
  if (!pid) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

bool openssl(std::vector<std::string> words, const fs::path& folder) {
  words.insert(words.begin(), "openssl");
  return runIn(folder, std::move(words)) == 0;
}

}  // namespace

std::optional<TestAuthority> TestAuthority::make(const fs::path& folder) {
  fs::create_directories(folder);
  writeFile(folder / "host.ext",
            "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  const std::vector<std::string> curve{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                       "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    // Inserts after the first word, because openssl expects its subcommand there: "req", then the
    // curve options, then the rest.
    a.insert(a.begin() + 1, b.begin(), b.end());
    return a;
  };
  // The order is fixed: the last run signs host.csr with authority.pem and authority.key, which
  // the first two must have written. The first failure skips the rest.
  if (!openssl(with({"req", "-x509", "-keyout", "authority.key", "-out", "authority.pem", "-days",
                     "2", "-subj", "/CN=Parlorix Test Authority", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"},
                    curve),
               folder) ||
      !openssl(
          with({"req", "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=localhost"}, curve),
          folder) ||
      !openssl(
          {"x509", "-req", "-in", "host.csr", "-CA", "authority.pem", "-CAkey", "authority.key",
           "-CAcreateserial", "-out", "host.pem", "-days", "2", "-extfile", "host.ext"},
          folder))
    return std::nullopt;
  return TestAuthority{readFile(folder / "authority.pem"), readFile(folder / "host.pem"),
                       readFile(folder / "host.key"), folder / "authority.pem"};
}

}  // namespace renovo::testing
