/*
 * Checks where the signing key is kept, how it is made on first use and which stored files are
 * refused. The tests work on real files in a temporary folder: ensure makes the key or hands back
 * the one already there, load makes none, and the public keys tell whether two results hold the
 * same key. Permissions are read back through stat and contents compared as bytes, so a key
 * rewritten along the way shows up. The location cases pass the two folder values as plain
 * arguments and so don't depend on the account running them.
 */
#include "ParlorixCodeSign/KeyFile.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "Processes.hpp"

namespace parlorix::codesign::testing {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100600 gives 0600.
  return info.st_mode & 07777;
}

TEST(KeyFile, LiesInTheConfigurationFolder) {
  struct Case {
    const char* configHome;
    const char* home;
    const char* expected;
  };
  // An empty or relative first folder counts as unset and falls back to .config below the home.
  // The last case needs no home, since its first folder is absolute.
  for (const Case c : {Case{"/cfg", "/home/p", "/cfg/Parlorix/code-signing-key.pem"},
                       Case{nullptr, "/home/p", "/home/p/.config/Parlorix/code-signing-key.pem"},
                       Case{"", "/home/p", "/home/p/.config/Parlorix/code-signing-key.pem"},
                       Case{"relative", "/home/p", "/home/p/.config/Parlorix/code-signing-key.pem"},
                       Case{"/cfg", nullptr, "/cfg/Parlorix/code-signing-key.pem"}}) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(KeyFile::defaultLocation(c.configHome, c.home), fs::path(c.expected));
  }
  EXPECT_THROW(KeyFile::defaultLocation(nullptr, nullptr), KeyFileError);
  EXPECT_THROW(KeyFile::defaultLocation("relative", "also/relative"), KeyFileError);
}

TEST(KeyFile, IsMadeOnceInPrivateFoldersAndThenKept) {
  TemporaryFolder folder;
  // The configuration folder itself may be missing on a fresh account.
  const fs::path file = folder.path / "config" / "Parlorix" / "code-signing-key.pem";

  auto first = KeyFile::ensure(file);
  EXPECT_TRUE(first.made);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u);
  // Nothing is left beside the key from writing it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  const std::string stored = contents(file);
  auto second = KeyFile::ensure(file);
  EXPECT_FALSE(second.made);
  EXPECT_EQ(second.key.publicKey(), first.key.publicKey());
  EXPECT_EQ(KeyFile::load(file).publicKey(), first.key.publicKey());
  EXPECT_EQ(contents(file), stored);
}

TEST(KeyFile, RunsMakingItAtOnceAllEndWithTheSameKey) {
  TemporaryFolder folder;
  const fs::path file = folder.path / "Parlorix" / "code-signing-key.pem";
  std::vector<KeyFile::Loaded> results;
  std::mutex lock;
  {
    // A jthread joins when destroyed, so closing this scope waits for all eight runs, and results
    // can then be read without the lock.
    std::vector<std::jthread> runs;
    for (int i = 0; i < 8; ++i)
      runs.emplace_back([&] {
        auto loaded = KeyFile::ensure(file);
        std::lock_guard guard(lock);
        results.push_back(loaded);
      });
  }
  ASSERT_EQ(results.size(), 8u);
  const auto stored = KeyFile::load(file).publicKey();
  EXPECT_EQ(std::count_if(results.begin(), results.end(), [](auto& r) { return r.made; }), 1);
  for (const auto& result : results)
    EXPECT_EQ(result.key.publicKey(), stored);
  // The seven runs that lost the race must leave no file of their own either.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(KeyFile, RefusesKeysItCannotTrustWithoutShowingThem) {
  TemporaryFolder folder;
  const fs::path good = folder.path / "good.pem";
  KeyFile::ensure(good);
  const std::string pem = contents(good);

  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    const char* says;
  };
  // The first two cases hold a valid key, so only the mode can refuse them; the others have mode
  // 0600, so only the content can.
  const std::vector<Case> cases{
      {"readable by others", pem, 0644, "other users"},
      {"writable by the group", pem, 0620, "other users"},
      {"not a key", "hello\n", 0600, "no Ed25519 private key"},
      {"a key cut short", pem.substr(0, pem.size() / 2), 0600, "no Ed25519 private key"},
      {"far too big", std::string(1 << 20, 'A'), 0600, "too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path / "key.pem";
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text; }
    // Set on each round, because rewriting an existing file keeps the mode of the case before.
    fs::permissions(file, static_cast<fs::perms>(c.mode));
    try {
      KeyFile::load(file);
      ADD_FAILURE() << "loaded";
    } catch (const KeyFileError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(file.string()), std::string::npos) << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      // The message may name the file but must not quote the key's text, whose PEM header holds
      // these words.
      EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
    }
    // A key that is there is never replaced by a new one.
    EXPECT_THROW(KeyFile::ensure(file), KeyFileError);
    EXPECT_EQ(contents(file), c.text);
  }

  try {
    KeyFile::load(folder.path / "missing.pem");
    ADD_FAILURE() << "loaded";
  } catch (const KeyFileError& error) {
    EXPECT_NE(std::string(error.what()).find("parlorix-codesign key"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(folder.path / "missing.pem"));
  EXPECT_THROW(KeyFile::load(folder.path), KeyFileError);
}

}  // namespace
}  // namespace parlorix::codesign::testing
