// The main of every GoogleTest executable. Before any test runs, HOME and
// the XDG base directories are replaced by folders of this run's own in the
// build tree (test-homes/), so that no test reads or writes the person's
// configuration, data, state, cache or runtime folder, whatever the
// environment that started the suite sets. Children inherit them. The
// folders are removed when the run ends; a run that was killed leaves them
// in the build tree.
//
// A test program that starts itself again (to run some of its cases in a
// child) keeps what its parent gave it: OWN_TEST_FOLDERS marks an
// environment already made here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr const char* marker = "OWN_TEST_FOLDERS";

// The folder of this run, made with its variables set; empty when the
// environment was already made by a parent run.
fs::path makeOwnFolders(const char* program) {
  if (const char* set = ::getenv(marker); set && *set) return {};
  std::error_code error;
  fs::create_directories(PARLORIX_TEST_FOLDERS, error);
  std::string pattern =
      (fs::path(PARLORIX_TEST_FOLDERS) / (fs::path(program).filename().string() + "-XXXXXX"))
          .string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("test folders: mkdtemp");
    std::exit(1);
  }
  const fs::path top = pattern;
  const std::pair<const char*, const char*> variables[] = {{"HOME", "home"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& [name, folder] : variables) {
    const fs::path path = top / folder;
    // The runtime folder must be the person's alone; the others are too.
    if (::mkdir(path.c_str(), 0700) != 0 || ::setenv(name, path.c_str(), 1) != 0) {
      std::perror("test folders");
      std::exit(1);
    }
  }
  ::setenv(marker, top.c_str(), 1);
  return top;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path own = makeOwnFolders(argc > 0 ? argv[0] : "tests");
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!own.empty()) {
    std::error_code ignored;
    fs::remove_all(own, ignored);
  }
  return status;
}
