// The feed over TLS, against the openssl tool's own test server on
// loopback: the host's certificate must chain to a trusted one and name the
// host asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Renovo/HTTPGet.hpp"
#include "support/TestBundles.hpp"

extern char** environ;

namespace renovo::testing {
namespace {

namespace fs = std::filesystem;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

pid_t start(std::vector<std::string> words, const fs::path& folder) {
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

int runToEnd(std::vector<std::string> words, const fs::path& folder) {
  pid_t pid = start(std::move(words), folder);
  if (!pid) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TLSTest, TheHostMustProveItsName) {
  TemporaryFolder temp;
  int made =
      runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj",
                "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
               temp.path);
  if (made != 0) GTEST_SKIP() << "the openssl tool is missing";
  writeFile(temp.path / "latest/appcast.json", R"({"version":"2.0"})");
  int port = freePort();
  pid_t server = start({"openssl", "s_server", "-4", "-quiet", "-accept", std::to_string(port),
                        "-cert", "cert.pem", "-key", "key.pem", "-WWW"},
                       temp.path);
  ASSERT_NE(server, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{server};

  std::string certificate = readFile(temp.path / "cert.pem");
  auto get = [&](const std::string& host, bool trusted) {
    HTTPGet request;
    request.url = "https://" + host + ":" + std::to_string(port) + "/latest/appcast.json";
    request.idleTimeout = std::chrono::seconds(5);
    if (trusted) request.extraTrustedCertificates = certificate;
    try {
      return fetchWhole(request).body;
    } catch (const TransferError& e) {
      return std::string("failed: ") + e.what();
    }
  };
  // The server needs a moment to listen.
  std::string answer;
  ASSERT_TRUE(waitFor([&] {
    answer = get("localhost", true);
    return answer.find("connecting") == std::string::npos;
  })) << answer;
  EXPECT_EQ(answer, R"({"version":"2.0"})");
  EXPECT_TRUE(get("localhost", false).starts_with("failed: ")) << "an unknown certificate";
  EXPECT_TRUE(get("127.0.0.1", true).starts_with("failed: ")) << "a certificate for another name";
}

}  // namespace
}  // namespace renovo::testing
