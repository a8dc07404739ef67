// Finding an AI app among this user's processes, quitting it and telling
// that it is gone.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "ParlorixUI/app/QtPersonPorts.hpp"

extern char** environ;

namespace parlorix {
namespace {

namespace fs = std::filesystem;

TEST(ProcessRunningApps, FindsTheAppByItsExecutableAndSeesItQuit) {
  ProcessRunningApps apps;
  EXPECT_EQ(apps.find("com.example.unknown"), nullptr);

  std::string pattern = (fs::temp_directory_path() / "apps-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so it needs writable memory, and pattern holds
  // the real folder name afterwards.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  fs::path folder = pattern;
  fs::path fake = folder / "claude-desktop";
  fs::copy_file("/bin/sleep", fake);
  std::string program = fake.string(), seconds = "30";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  std::unique_ptr<RunningApp> app;
  // The new process may not be visible at once, so the search is tried up to 100 times, 10 ms
  // apart, about one second in all.
  for (int i = 0; i < 100 && !app; ++i) {
    app = apps.find("com.anthropic.claudefordesktop");
    if (!app) ::usleep(10'000);
  }
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(app->terminated());
  app->terminate();
  int status = 0;
  // A killed child remains as a zombie until its parent collects it, so this comes before the
  // check that it is gone.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(app->terminated());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace parlorix
