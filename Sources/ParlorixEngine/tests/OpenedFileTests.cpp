/*
 * Exercises OpenedFile on real files, a pipe and a device, all under a temporary folder. Each test
 * opens a path once, then renames, refuses or limits, and checks that a copy comes from what was
 * opened and that a refused one leaves nothing behind. The fixture gives each test its own root
 * and turns thrown errors into codes that can be compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ParlorixEngine/OpenedFile.hpp"

namespace parlorix {
namespace {

namespace fs = std::filesystem;

class OpenedFileTest : public ::testing::Test {
 protected:
  OpenedFileTest() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    root = fs::temp_directory_path() /
           ("opened-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~OpenedFileTest() override { fs::remove_all(root); }
  fs::path write(const std::string& name, const std::string& content) {
    // The unnamed stream is closed at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(root / name, std::ios::binary) << content;
    return root / name;
  }
  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::errc copyFailure(const OpenedFile& file, const fs::path& target, std::int64_t limit) {
    try {
      file.copyTo(target, limit);
    } catch (const std::system_error& error) {
      return static_cast<std::errc>(error.code().value());
    }
    // A zero code means the copy succeeded, so an expected refusal that does not come fails the
    // comparison.
    return std::errc();
  }
  fs::path root;
};

TEST_F(OpenedFileTest, CopiesWhatWasOpenedPrivatelyAndAsOftenAsAsked) {
  auto source = write("a.txt", "first words");
  auto opened = OpenedFile::open(source);
  EXPECT_TRUE(opened->isRegular());
  EXPECT_EQ(opened->currentPath(), fs::canonical(source));
  // A new file renamed over the name does not change what the descriptor is.
  write("b.txt", "other words");
  fs::rename(root / "b.txt", source);
  for (const char* name : {"copy1", "copy2"}) {
    // 11 is the length of "first words"; the second round shows that the first copy did not use up
    // the content.
    EXPECT_EQ(opened->copyTo(root / name, 100), 11);
    EXPECT_EQ(contentOf(root / name), "first words");
    EXPECT_EQ(fs::status(root / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Removed from every name: it has no name to check any more.
  EXPECT_EQ(opened->currentPath(), std::nullopt);
}

TEST_F(OpenedFileTest, RefusesToOverwriteOrToCopyPastTheLimit) {
  auto opened = OpenedFile::open(write("a.txt", "0123456789"));
  write("taken", "keep me");
  EXPECT_EQ(copyFailure(*opened, root / "taken", 100), std::errc::file_exists);
  EXPECT_EQ(contentOf(root / "taken"), "keep me");
  EXPECT_EQ(copyFailure(*opened, root / "short", 9), std::errc::file_too_large);
  EXPECT_FALSE(fs::exists(root / "short"));
  EXPECT_EQ(opened->copyTo(root / "exact", 10), 10);
}

// Hostile stand-ins for a file: neither may hang the caller or fill the disk.
TEST_F(OpenedFileTest, PipesAndEndlessDevicesCostBoundedTime) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto pipe = OpenedFile::open(root / "pipe");  // no writer: must not wait for one
  EXPECT_FALSE(pipe->isRegular());

  auto endless = OpenedFile::open("/dev/zero");
  EXPECT_FALSE(endless->isRegular());
  // The source never ends, so only the limit of 1,048,576 bytes can stop this copy.
  EXPECT_EQ(copyFailure(*endless, root / "zeros", 1 << 20), std::errc::file_too_large);
  EXPECT_FALSE(fs::exists(root / "zeros"));

  EXPECT_THROW(OpenedFile::open(root / "missing"), std::system_error);
}

}  // namespace
}  // namespace parlorix
