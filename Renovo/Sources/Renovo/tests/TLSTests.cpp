// The feed over TLS, against the openssl tool's own test server on
// loopback: the host's certificate must chain to a trusted one and name the
// host asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Renovo/HTTPGet.hpp"
#include "support/TestAuthority.hpp"
#include "support/TestBundles.hpp"

namespace renovo::testing {
namespace {

namespace fs = std::filesystem;

// Reads the server's output up to its "ACCEPT <address>:<port>" line, for
// at most 30 s; 0 when it ends or says nothing of the kind.
int listeningPort(int output) {
  std::string seen;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && seen.size() < 4096) {
    pollfd p{output, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t got = ::read(output, chunk, sizeof chunk);
    if (got <= 0) return 0;
    seen.append(chunk, static_cast<size_t>(got));
    auto accept = seen.find("ACCEPT ");
    if (accept == std::string::npos) continue;
    auto end = seen.find('\n', accept);
    if (end == std::string::npos) continue;
    auto colon = seen.rfind(':', end);
    if (colon == std::string::npos || colon < accept) return 0;
    return std::atoi(seen.substr(colon + 1, end - colon - 1).c_str());
  }
  return 0;
}

TEST(TLSTest, TheHostMustProveItsName) {
  TemporaryFolder temp;
  int made = runIn(
      temp.path, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                  "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  if (made != 0) GTEST_SKIP() << "the openssl tool is missing";
  writeFile(temp.path / "latest/appcast.json", R"({"version":"2.0"})");
  // The server picks its own port and names it once it listens: a port
  // picked here and freed for it could be taken meanwhile by another test
  // running in parallel.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  pid_t server = startIn(
      temp.path,
      {"openssl", "s_server", "-4", "-accept", "0", "-cert", "cert.pem", "-key", "key.pem", "-WWW"},
      pipeEnds[1]);
  ::close(pipeEnds[1]);
  ASSERT_NE(server, 0);
  struct Stop {
    pid_t pid;
    int output;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::close(output);
    }
  } stop{server, pipeEnds[0]};
  int port = listeningPort(pipeEnds[0]);
  ASSERT_GT(port, 0) << "the server did not say where it listens";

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
  // It listens already; a first refusal is still retried for a while.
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
