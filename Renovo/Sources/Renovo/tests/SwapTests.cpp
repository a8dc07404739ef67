// The swap after the application quits: the built-in script, the helper
// command and the launch sweep of leftovers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Renovo/AppUpdater.hpp"
#include "Renovo/UpdateSwap.hpp"
#include "support/TestBundles.hpp"

// Puts a staged new version in the place of an installed one and checks what is left on disk and
// which version gets started. The swap is reached in three ways: the shell script's text run by
// sh, UpdateSwap::perform called in this process, and the helper command run as a program.
// SwapScene builds both bundles in a temporary folder, and each program leaves a marker file when
// it starts, so a relaunch is observed from outside. The last test gives the sweep a folder with
// invented creation times.
extern char** environ;

namespace renovo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
  int status = -1;
  std::string standardError;
};

// Runs a program to its end, at most ten seconds.
Finished run(std::vector<std::string> words) {
  // argv only points into the strings of words, so words has to stay alive and unchanged until the
  // program has been started.
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  int errors[2];
  // A status of -1 means that no exit status was obtained; a program that exits by itself yields 0
  // to 255.
  if (::pipe(errors) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawn_file_actions_addclose(&actions, errors[0]);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first word must be a path. It returns its error
  // number instead of setting errno.
  int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  Finished out;
  if (started != 0) {
    ::close(errors[0]);
    return out;
  }
  char buffer[512];
  // The end of the output arrives once every copy of the write end is closed, which is why this
  // process gave up its own first. Reading before waitpid keeps a talkative child from blocking on
  // a full pipe.
  for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
    out.standardError.append(buffer, static_cast<std::size_t>(got));
  ::close(errors[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A process id that no longer names a process.
pid_t endedProcess() {
  // The child leaves through _exit, so it runs no exit handlers and flushes no copied buffers of
  // the test program. Waiting for it matters too: an unreaped child would still hold its id.
  pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

struct SwapScene {
  SwapScene() {
    apps = temp.path / "opt";
    installed = makeBundle(apps, "Parlorix.app", "1.0", oldMarker);
    staged = makeBundle(apps, ".renovo-staged-X.app", "2.0", marker);
    // The staged copy is started under the installed name.
    fs::rename(staged / "Contents/MacOS/.renovo-staged-X", staged / "Contents/MacOS/Parlorix");
  }
  // The helper command's words for a swap of this scene.
  std::vector<std::string> words(pid_t pid) const {
    // The first word stands where a program name would be.
    return {"helper",        "--pid",       std::to_string(pid), "--staged",
            staged.string(), "--installed", installed.string()};
  }
  // With sh -c, the word after the script becomes $0, so the script sees the pid as $1, the staged
  // copy as $2, the installed one as $3 and the limit as $5. An empty installedPath selects the
  // scene's own.
  Finished script(pid_t pid, const std::string& limit, fs::path installedPath = {}) {
    if (installedPath.empty()) installedPath = installed;
    return run({"/bin/sh", "-c", std::string(AppUpdater::swapScript()), "renovo-swap",
                std::to_string(pid), staged.string(), installedPath.string(), "1", limit});
  }
  // Must stay the first member: the initialisers of marker and oldMarker below read temp.path, and
  // members are built in the order of declaration.
  TemporaryFolder temp;
  fs::path apps, installed, staged, marker = temp.path / "marker", oldMarker = temp.path / "old";
};

TEST(SwapScriptTest, ReplacesTheFolderAfterTheApplicationEnded) {
  SwapScene s;
  EXPECT_EQ(s.script(endedProcess(), "6000").status, 0);
  // The relaunched program writes its marker in its own time, possibly after the script has
  // returned, so the test waits for it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(s.marker); }));
  // The marker holds the path and version of the program that ran, which shows the new version
  // started from the installed place.
  EXPECT_EQ(readFile(s.marker), (s.installed / "Contents/MacOS/Parlorix").string() + " 2.0\n");
  EXPECT_EQ(entriesStartingWith(s.apps, ".renovo-"), std::vector<std::string>{});
  EXPECT_EQ(entriesStartingWith(s.apps, "Parlorix.renovo-old-"), std::vector<std::string>{});
}

TEST(SwapScriptTest, AnApplicationThatStaysLosesTheStagedCopy) {
  SwapScene s;
  // The test's own process cannot end during the call, so the limit of 3 runs out.
  EXPECT_EQ(s.script(::getpid(), "3").status, 1);
  EXPECT_FALSE(fs::exists(s.staged));
  EXPECT_NE(readFile(s.installed / "Contents/Info").find("\"1.0\""), std::string::npos);
  // An absence cannot be waited for; the pause gives a copy started by mistake time to leave its
  // marker.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(s.marker) || fs::exists(s.oldMarker));
}

TEST(SwapScriptTest, AFolderThatCannotBeMovedAsideStaysAndOpensAgain) {
  SwapScene s;
  // A folder whose parent is a file cannot be moved, so the old version
  // stays where it is and is opened again.
  fs::path blocked = s.temp.path / "file/Parlorix.app";
  writeFile(s.temp.path / "file", "not a folder");
  // Status 0 although nothing was replaced; 1 is the answer when the application does not end.
  EXPECT_EQ(s.script(endedProcess(), "10", blocked).status, 0);
  EXPECT_FALSE(fs::exists(s.staged));
  EXPECT_TRUE(fs::exists(s.installed));
}

TEST(UpdateSwapTest, ReadsItsOptionsFromOverlappingPairs) {
  using A = UpdateSwap::Arguments;
  // Each word is tried as an option name with the next one as its value, so in the third case
  // "--installed" is both the value of --staged, made absolute, and the name for "/A.app". A
  // repeated option takes its last value, as pid 2 shows. 2147483648 is one more than a 32-bit int
  // holds and is refused.
  struct Case {
    std::vector<std::string> words;
    std::optional<A> arguments;
  } cases[] = {
      {{"helper", "--pid", "501", "--staged", "/S.app", "--installed", "/A.app"},
       A{501, "/S.app", "/A.app"}},
      {{"x", "--installed", "/A.app", "--pid", "1", "--staged", "/S.app", "--pid", "2"},
       A{2, "/S.app", "/A.app"}},
      {{"--staged", "--installed", "/A.app", "--pid", "1"},
       A{1, fs::absolute("--installed"), "/A.app"}},
      {{"x", "--pid", "+42", "--staged", "/S", "--installed", "/A"}, A{42, "/S", "/A"}},
      {{"x", "--pid", "-7", "--staged", "/S", "--installed", "/A"}, A{-7, "/S", "/A"}},
      {{"x", "--pid", "abc", "--staged", "/S", "--installed", "/A"}, std::nullopt},
      {{"x", "--pid", "2147483648", "--staged", "/S", "--installed", "/A"}, std::nullopt},
      {{"x", "--pid", "+-1", "--staged", "/S", "--installed", "/A"}, std::nullopt},
      {{"x", "--staged", "/S", "--installed", "/A", "--pid"}, std::nullopt},
      {{"--pid"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(A::parse(c.words), c.arguments) << c.words.back();
}

TEST(UpdateSwapTest, SwapsWaitsOrGivesUp) {
  SwapScene s;
  auto stays = UpdateSwap::perform(s.words(::getpid()), 0.2);
  EXPECT_EQ(stays.status, 1);
  EXPECT_EQ(stays.message, "apply-update: the app is still running; update abandoned\n");
  EXPECT_FALSE(fs::exists(s.staged));
  EXPECT_FALSE(stays.relaunched);

  SwapScene t;
  auto swapped = UpdateSwap::perform(t.words(endedProcess()), 600);
  EXPECT_EQ(swapped.status, 0);
  EXPECT_EQ(swapped.message, "");
  ASSERT_TRUE(waitFor([&] { return fs::exists(t.marker); }));
  EXPECT_EQ(entriesStartingWith(t.apps, "Parlorix.app.renovo-"), std::vector<std::string>{});

  SwapScene u;
  fs::remove_all(u.staged);
  // Without a staged copy the swap fails, yet the old version must still be in place and be
  // started again. In the first scene relaunched is false because the application never stopped.
  auto failed = UpdateSwap::perform(u.words(endedProcess()), 600);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.message.starts_with("apply-update: ")) << failed.message;
  EXPECT_TRUE(failed.relaunched);
  EXPECT_TRUE(fs::exists(u.installed / "Contents/Info"));
  EXPECT_TRUE(waitFor([&] { return fs::exists(u.oldMarker); }));
}

TEST(UpdateSwapTest, TheCommandRefusesIncompleteArguments) {
  Finished r = run({RENOVO_APPLY_UPDATE, "--pid", "abc"});
  // Status 2 marks unusable arguments, apart from the 1 of a swap that failed or was given up.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.standardError, "apply-update: missing arguments\n");
}

TEST(SweepTest, RemovesOnlyOldPrefixedEntries) {
  TemporaryFolder temp;
  fs::path bundle = temp.path / "Parlorix.app";
  for (const char* name : {"Parlorix.app", ".renovo-download-old", ".renovo-download-new",
                           ".renovo-staged-unknown.app", "Parlorix.renovo-old-12.app", "other"})
    fs::create_directories(temp.path / name / "inside");
  TimePoint now = std::chrono::system_clock::now();
  std::map<std::string, TimePoint> made = {
      {".renovo-download-old", now - std::chrono::hours(2)},
      {".renovo-download-new", now - std::chrono::minutes(10)},
      {"Parlorix.renovo-old-12.app", now - std::chrono::hours(5)},
      {"other", now - std::chrono::hours(5)},
  };
  // An entry goes only if it has the prefix and a known age above 3600 seconds: the two-hour-old
  // download goes, the ten-minute one stays, and the staged folder without a date stays as well.
  // The callback supplies the times, so no real file needs ageing.
  AppUpdater::sweepStaleStaging(bundle, {std::string(AppUpdater::stagingPrefix)}, 3600, now,
                                [&](const fs::path& p) -> std::optional<TimePoint> {
                                  auto it = made.find(p.filename().string());
                                  if (it == made.end()) return std::nullopt;
                                  return it->second;
                                });
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp.path))
    left.push_back(e.path().filename());
  // A directory iterator promises no order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".renovo-download-new", ".renovo-staged-unknown.app",
                                      "Parlorix.app", "Parlorix.renovo-old-12.app", "other"}));
  // A folder that cannot be listed is left alone without a failure.
  AppUpdater::sweepStaleStaging("/nonexistent/Parlorix.app", {".renovo-"}, 0, now);
}

}  // namespace
}  // namespace renovo::testing
