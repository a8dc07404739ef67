/*
 * Tests product names, support paths, diagnostics and the socket probe, using real files where the
 * disk matters. The fallback test also works under /tmp, with a command name that holds the
 * process id, and removes its entry at the end. Diagnostics settings outlive a single call, so
 * that test depends on the order of its steps and switches the lines off last.
 */
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/SupportPaths.hpp"
#include "HubletTransport/TransportError.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

namespace hublet {
namespace {

const Product product{"Atelier", "atelier", "ATELIER"};

TEST(ProductTest, DerivesNamesFromTheCommand) {
  EXPECT_EQ(product.environmentVariable("DEBUG"), "ATELIER_DEBUG");
  EXPECT_EQ(product.lockFileName(), ".atelier.lock");
  EXPECT_EQ(product.serverKey(), "atelier");
  EXPECT_EQ(product.diagnosticsLabel(), "atelier");
}

TEST(SupportPathsTest, ChoosesTheFolderFromTheEnvironment) {
  struct Case {
    Environment environment;
    std::string directory;
  };
  // A set but empty override counts as unset, a relative one is taken as it stands without the
  // product name, and an override wins over XDG_DATA_HOME.
  const Case cases[] = {
      {{}, "/home/u/.local/share/Atelier"},
      {{{"ATELIER_SUPPORT_DIR", ""}}, "/home/u/.local/share/Atelier"},
      {{{"ATELIER_SUPPORT_DIR", "relative/dir"}}, "relative/dir"},
      {{{"XDG_DATA_HOME", "/data"}}, "/data/Atelier"},
      {{{"XDG_DATA_HOME", "/data"}, {"ATELIER_SUPPORT_DIR", "/s"}}, "/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SupportPaths(product, c.environment, "/home/u").directory, c.directory);
  }
}

TEST(SupportPathsTest, FallsBackToTmpAtOneHundredAndFourBytes) {
  // "/sessions/1.sock" is 16 bytes; pad the folder to reach 103 and 104.
  SupportPaths fits(std::string(87, 'a'), product);
  EXPECT_EQ(fits.socketPath(1).size(), 103u);
  EXPECT_FALSE(fits.usesFallback(1));
  SupportPaths tooLong(std::string(88, 'a'), product);
  EXPECT_TRUE(tooLong.usesFallback(1));
  // The tag comes from the folder alone, so the pid stays outside the hash.
  EXPECT_EQ(tooLong.socketPath(1),
            tooLong.fallbackDirectory() + "/" + fnv1aTag(tooLong.directory) + "-1.sock");
  EXPECT_EQ(tooLong.fallbackDirectory(), "/tmp/atelier-" + std::to_string(::getuid()));
  // Multi-byte characters count by their bytes: 44 × "é" is 88 bytes.
  std::string accents;
  for (int i = 0; i < 44; ++i)
    accents += "\xC3\xA9";
  EXPECT_TRUE(SupportPaths(accents, product).usesFallback(1));
  EXPECT_EQ(SupportPaths(std::string(50, 'a'), product).descriptorPath(-7),
            std::string(50, 'a') + "/sessions/-7.json");
}

TEST(SupportPathsTest, TagsAreFnv1a) {
  // Fixed values, because the tag is part of the socket name: a different hash would give the same
  // folder another path.
  EXPECT_EQ(fnv1aTag("abc"), "1a47e90b");
  EXPECT_EQ(fnv1aTag(""), "811c9dc5");
  // Both folders are 103 bytes long, which forces the fallback, where only the tag can tell them
  // apart.
  SupportPaths a("/x/" + std::string(100, 'a'), product), b("/y/" + std::string(100, 'a'), product);
  EXPECT_NE(a.socketPath(5), b.socketPath(5));
  // Cuts the six characters of "5.sock" and "6.sock", leaving the folder and tag, which must not
  // depend on the pid.
  EXPECT_EQ(a.socketPath(5).substr(0, a.socketPath(5).size() - 6),
            a.socketPath(6).substr(0, a.socketPath(6).size() - 6));
}

TEST(SupportPathsTest, EnsureMakesPrivateFoldersAndNarrowsSessions) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path() + "/a/b", product);
  paths.ensure(std::nullopt);
  struct stat status;
  ASSERT_EQ(::stat(paths.sessions().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ::chmod(paths.sessions().c_str(), 0755);
  paths.ensure(1);  // fits: /tmp is not touched
  ::stat(paths.sessions().c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(SupportPathsTest, RefusesAFallbackFolderThatIsNotTheUsers) {
  testing::TemporaryFolder folder;
  // A product of its own so that the real /tmp folder used here is unique.
  Product odd{"Odd", "hublet-test-" + std::to_string(::getpid()), "ODD"};
  // A name of 100 bytes pushes the primary socket path past the limit, so ensure has to deal with
  // the fallback folder.
  SupportPaths paths(folder.path() + "/" + std::string(100, 'x'), odd);
  std::string fallback = paths.fallbackDirectory();
  std::ofstream(fallback) << "plain file";
  try {
    paths.ensure(1);
    FAIL() << "expected a refusal";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::system);
    EXPECT_EQ(error.description(),
              fallback + " is not a directory of this user's, so no socket will be put in it");
  }
  ::unlink(fallback.c_str());
  ::mkdir(fallback.c_str(), 0755);
  ::chmod(fallback.c_str(), 0755);
  // The umask can narrow mkdir's mode, so chmod sets 0755 exactly; ensure must accept the user's
  // own folder and narrow it.
  paths.ensure(1);
  struct stat status;
  ::stat(fallback.c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ::rmdir(fallback.c_str());
  ASSERT_EQ(::symlink(folder.path().c_str(), fallback.c_str()), 0);
  // The link leads to a real folder, so a check that followed links would let it through.
  EXPECT_THROW(paths.ensure(1), TransportError);
  ::unlink(fallback.c_str());
}

// Captures what the process writes to standard error meanwhile.
std::string capturingStderr(const std::function<void()>& work) {
  int pipes[2];
  EXPECT_EQ(::pipe(pipes), 0);
  int saved = ::dup(2);
  ::dup2(pipes[1], 2);
  // Nothing reads the pipe until work returns, so its output must fit the pipe's buffer or the
  // write blocks.
  work();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(pipes[1]);
  std::string text;
  char buffer[4096];
  // Reading ends only when no write end is open, which is why descriptor 2 is restored and
  // pipes[1] closed first.
  for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(pipes[0]);
  return text;
}

TEST(DiagnosticsTest, PresenceOfEitherVariableTurnsLinesOn) {
  struct Case {
    Environment environment;
    bool enabled;
  };
  const Case cases[] = {
      {{{"HUBLET_DEBUG", "0"}}, true},
      {{{"ATELIER_DEBUG", ""}}, true},
      {{{"OTHER_DEBUG", "1"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Diagnostics::configure(product, c.environment);
    EXPECT_EQ(Diagnostics::isEnabled(), c.enabled);
  }
  bool produced = false;
  // Relies on the last row above having left the lines off; the text must then not even be
  // produced.
  std::string quiet = capturingStderr([&] {
    Diagnostics::say([&] {
      produced = true;
      return std::string("x");
    });
  });
  EXPECT_FALSE(produced);
  EXPECT_EQ(quiet, "");
  Diagnostics::configure(product, {{"HUBLET_DEBUG", ""}});
  EXPECT_EQ(capturingStderr([] { Diagnostics::say([] { return std::string("hello"); }); }),
            "[atelier] hello\n");
  Diagnostics::configure(product, {});
}

TEST(UnixSocketTest, ProbeTellsLiveFromStale) {
  testing::TemporaryFolder folder;
  std::string path = folder.path() + "/s.sock";
  EXPECT_EQ(UnixSocket::probe(path), UnixSocket::Probe::absent);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_TRUE(*UnixSocket::withAddress(
                  path, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); }) == 0);
  ::listen(fd, 1);
  EXPECT_EQ(UnixSocket::probe(path), UnixSocket::Probe::listening);
  ::close(fd);
  // Closing the listener leaves its file in place, so connect is refused: the mark of a stale
  // socket.
  EXPECT_EQ(UnixSocket::probe(path), UnixSocket::Probe::refused);
  std::string file = folder.path() + "/plain";
  std::ofstream(file) << "x";
  EXPECT_EQ(UnixSocket::probe(file), UnixSocket::Probe::notASocket);
  bool called = false;
  // 104 bytes is the first length refused, and the operation must then not run at all.
  EXPECT_FALSE(UnixSocket::withAddress(std::string(104, 'a'), [&](const sockaddr*, socklen_t) {
    called = true;
    return 0;
  }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace hublet
