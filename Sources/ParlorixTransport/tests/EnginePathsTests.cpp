/*
 * Checks which folders and socket path follow from the environment and the user, and what ensure()
 * then does on disk. The path tests only compare strings, while the disk tests work inside a
 * temporary folder and read results back through modeOf() and failure(). Steps that need a folder
 * owned by someone else run only as root, since they rely on chown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ParlorixTransport/EnginePaths.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace fs = std::filesystem;
using namespace parlorix;

namespace {

// The two empty fields are the XDG data and state folders, so paths fall back to ones under the
// home folder. The 1000 is the user id that reappears in the /tmp socket folder's name.
const UserFolders user{"/home/ann", std::nullopt, 1000, std::nullopt};

using TempFolder = parlorix::testing::TemporaryFolder;

// lstat reports a link itself, not its target. The mask keeps the set-id and sticky bits, so a
// folder with one of them would not compare equal to 0700.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An empty result means ensure() succeeded. Only SocketError is turned into text; any other
// exception escapes and fails the test.
std::string failure(const EnginePaths& paths) {
  try {
    paths.ensure();
    return "";
  } catch (const SocketError& e) {
    return e.description();
  }
}

}  // namespace

TEST(DevelopmentEnvironment, HonoursOnlyParlorixVariablesInDevelopmentBuilds) {
  const Environment environment{{"PARLORIX_HOME", "/x"},
                                {"PARLORIX_HEADLESS", ""},
                                {"parlorix_home", "/y"},
                                {"HOME", "/home/ann"}};
  EXPECT_TRUE(DevelopmentEnvironment::filter(environment, false).empty());
  // Names match by exact case, so parlorix_home is dropped along with HOME, while a variable set
  // to an empty value is kept.
  EXPECT_EQ(DevelopmentEnvironment::filter(environment, true),
            (Environment{{"PARLORIX_HEADLESS", ""}, {"PARLORIX_HOME", "/x"}}));

  // The expected value comes from the build's own macro, so the same test holds for development
  // builds and for others.
  EXPECT_EQ(DevelopmentEnvironment::honoured, PARLORIX_EXPECT_DEVELOPMENT != 0);
  ::setenv("PARLORIX_TEST_VARIABLE", "", 1);
  EXPECT_EQ(DevelopmentEnvironment::current().contains("PARLORIX_TEST_VARIABLE"),
            DevelopmentEnvironment::honoured);
  ::unsetenv("PARLORIX_TEST_VARIABLE");
}

TEST(EnginePaths, ChoosesTheDataFolderAndSocket) {
  struct Case {
    const char* name;
    Environment environment;
    UserFolders user;
    std::string home;
    std::string socket;
  };
  const std::vector<Case> cases = {
      {"default",
       {},
       user,
       "/home/ann/.local/share/Parlorix",
       "/home/ann/.local/share/Parlorix/engine.sock"},
      {"XDG data home",
       {},
       {"/home/ann", "/data/", 1000, std::nullopt},
       "/data/Parlorix",
       "/data/Parlorix/engine.sock"},
      {"relative XDG data home is ignored",
       {},
       {"/home/ann", "data", 1000, std::nullopt},
       "/home/ann/.local/share/Parlorix",
       "/home/ann/.local/share/Parlorix/engine.sock"},
      {"tilde",
       {{"PARLORIX_HOME", "~/dev/px"}},
       user,
       "/home/ann/dev/px",
       "/home/ann/dev/px/engine.sock"},
      {"trailing slash", {{"PARLORIX_HOME", "/srv/px//"}}, user, "/srv/px", "/srv/px/engine.sock"},
      {"socket as given, even empty",
       {{"PARLORIX_SOCKET", ""}},
       user,
       "/home/ann/.local/share/Parlorix",
       ""},
      {"socket not shortened",
       {{"PARLORIX_SOCKET", "~/" + std::string(120, 's')}},
       user,
       "/home/ann/.local/share/Parlorix",
       "~/" + std::string(120, 's')},
  };
  for (const auto& c : cases) {
    // A field left empty in the environment means unset, but PARLORIX_SOCKET set to "" is taken as
    // an empty path. A given socket is used verbatim: its tilde stays and its length is not
    // checked here, unlike the derived one.
    EnginePaths paths(c.environment, c.user);
    EXPECT_EQ(paths.home, c.home) << c.name;
    EXPECT_EQ(paths.socket, c.socket) << c.name;
  }
  EnginePaths paths({}, user);
  EXPECT_EQ(paths.database(), "/home/ann/.local/share/Parlorix/parlorix.db");
  // The logs: beside a home given for the run, else in the state folder.
  const std::pair<EnginePaths, std::string> logs[] = {
      {paths, "/home/ann/.local/state/Parlorix"},
      {EnginePaths({}, {"/home/ann", "/data", 1000, "/state/"}), "/state/Parlorix"},
      {EnginePaths({}, {"/home/ann", std::nullopt, 1000, "state"}),
       "/home/ann/.local/state/Parlorix"},
      {EnginePaths({{"PARLORIX_HOME", "/srv/px"}}, {"/home/ann", std::nullopt, 1000, "/state"}),
       "/srv/px/Logs"},
  };
  // A relative state folder is ignored just as a relative data folder is, and PARLORIX_HOME wins
  // over an absolute one: /srv/px gives /srv/px/Logs although /state is set.
  for (const auto& [chosen, folder] : logs)
    EXPECT_EQ(chosen.logs, folder);
  EXPECT_EQ(paths.sessionDatabase(), "/home/ann/.local/share/Parlorix/session/whatsapp.db");
  EXPECT_EQ(paths.downloads(), "/home/ann/.local/share/Parlorix/Downloads");
}

TEST(EnginePaths, MovesALongSocketPathToTmp) {
  // "/" + name + "/engine.sock" is 13 bytes longer than the name.
  const std::string fits = "/" + std::string(103 - 13, 'h');
  // With 90 letters the folder is 91 bytes and the socket path 103, which still stays in place;
  // one more letter makes 104 and moves the socket under /tmp.
  const std::string tooLong = fits + "h";
  EXPECT_EQ(EnginePaths({{"PARLORIX_HOME", fits}}, user).socket, fits + "/engine.sock");
  EXPECT_EQ((fits + "/engine.sock").size(), 103u);
  EXPECT_EQ(EnginePaths({{"PARLORIX_HOME", tooLong}}, user).socket,
            "/tmp/parlorix-1000/engine.sock");
}

TEST(EnginePaths, EnsureMakesPrivateFoldersAndChecksOnlyAForeignSocketFolder) {
  TempFolder temp;
  const fs::path home = temp.path / "a" / "b";
  EnginePaths paths({{"PARLORIX_HOME", home.string() + "/"}}, user);
  paths.ensure();
  for (const auto& folder : {temp.path / "a", home, home / "session"})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  // A second call finds every folder already there and must not throw.
  paths.ensure();

  // The data folder itself is never checked, however its socket path is
  // written.
  ::chmod(home.c_str(), 0755);
  // Only root can give a folder away. Without root the check below covers the loose mode alone;
  // with root it also covers the foreign owner.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  }
  // The double slash names the same folder in other words, so a plain text comparison of the two
  // paths would take it for a separate socket folder.
  EnginePaths same({{"PARLORIX_HOME", home.string() + "/"},
                    {"PARLORIX_SOCKET", home.string() + "//engine.sock"}},
                   user);
  EXPECT_EQ(failure(same), "");
  // Still 0755, so ensure() neither refused nor tightened the existing data folder.
  EXPECT_EQ(modeOf(home), 0755u);

  // A socket folder elsewhere is tightened.
  const fs::path sockets = temp.path / "sockets";
  fs::create_directory(sockets);
  ::chmod(sockets.c_str(), 0755);
  EnginePaths apart(
      {{"PARLORIX_HOME", home.string()}, {"PARLORIX_SOCKET", (sockets / "engine.sock").string()}},
      user);
  EXPECT_EQ(failure(apart), "");
  EXPECT_EQ(modeOf(sockets), 0700u);
}

TEST(EnginePaths, RequirePrivateRefusesLinksAndOtherUsersFolders) {
  TempFolder temp;
  const fs::path real = temp.path / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, temp.path / "link");
  EnginePaths linked({{"PARLORIX_HOME", (temp.path / "home").string()},
                      {"PARLORIX_SOCKET", (temp.path / "link" / "engine.sock").string()}},
                     user);
  // The link leads to a folder this user owns, so the refusal must come from the link itself, not
  // from its target.
  EXPECT_EQ(failure(linked), "The socket's folder is not a folder of its own (a link, perhaps): " +
                                 (temp.path / "link").string());

  try {
    // A missing folder is reported with the failed call, the path and the system's text; reaching
    // the next line means nothing was thrown.
    EnginePaths::requirePrivate("/no/such/folder");
    ADD_FAILURE();
  } catch (const SocketError& e) {
    EXPECT_EQ(e.description(), "lstat /no/such/folder: No such file or directory");
  }

  // Skipping leaves the test at this point, after the link and missing-folder checks have already
  // run.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const fs::path foreign = temp.path / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EnginePaths other({{"PARLORIX_HOME", (temp.path / "home").string()},
                     {"PARLORIX_SOCKET", (foreign / "engine.sock").string()}},
                    user);
  EXPECT_EQ(failure(other), "The socket's folder belongs to another user: " + foreign.string());
}
