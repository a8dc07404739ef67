// The log without a journal: its file, its rotation, and how the journal is
// recognised.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixPlatform/log/RotatingLogFile.hpp"

namespace parlorix {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "log-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    found.insert(entry.path().filename().string());
  return found;
}

TEST(RotatingLogFile, KeepsItsFilesWithinTheLimitAndDropsTheOldest) {
  Folder folder;
  const fs::path logs = folder.path / "state" / "Parlorix";
  RotatingLogFile file(logs, "Parlorix.log", 20, 2);
  // Nine bytes a line with its line feed: two lines a file.
  for (char c = 'a'; c <= 'g'; ++c)
    ASSERT_TRUE(file.append(std::string(8, c)));
  EXPECT_EQ(names(logs),
            (std::set<std::string>{"Parlorix.log", "Parlorix.log.1", "Parlorix.log.2"}));
  EXPECT_EQ(contents(logs / "Parlorix.log"), "gggggggg\n");
  EXPECT_EQ(contents(logs / "Parlorix.log.1"), "eeeeeeee\nffffffff\n");
  EXPECT_EQ(contents(logs / "Parlorix.log.2"), "cccccccc\ndddddddd\n");
  EXPECT_EQ(modeOf(logs), 0700u);
  EXPECT_EQ(modeOf(logs / "Parlorix.log"), 0600u);

  // A line longer than the limit gets a file of its own, and a file that
  // was there before is continued with its size counted.
  ASSERT_TRUE(file.append(std::string(30, 'h')));
  EXPECT_EQ(contents(logs / "Parlorix.log"), std::string(30, 'h') + "\n");
  EXPECT_EQ(contents(logs / "Parlorix.log.1"), "gggggggg\n");
  RotatingLogFile again(logs, "Parlorix.log", 40, 2);
  ASSERT_TRUE(again.append("i"));
  EXPECT_EQ(contents(logs / "Parlorix.log"), std::string(30, 'h') + "\ni\n");
  ASSERT_TRUE(again.append("jjjjjjjjj"));
  EXPECT_EQ(contents(logs / "Parlorix.log"), "jjjjjjjjj\n");
}

TEST(RotatingLogFile, AFolderThatCannotBeMadeIsReported) {
  Folder folder;
  std::ofstream(folder.path / "plain") << "x";
  RotatingLogFile file(folder.path / "plain" / "Parlorix", "Parlorix.log", 100, 1);
  EXPECT_FALSE(file.append("line"));
}

TEST(LogSink, RecognisesTheJournalByItsSocket) {
  Folder folder;
  EXPECT_FALSE(LogSink::journalPresent(folder.path));
  fs::create_directories(folder.path / "dev");
  // A plain file where the socket belongs is no journal.
  std::ofstream(folder.path / "dev" / "log") << "";
  EXPECT_FALSE(LogSink::journalPresent(folder.path));
  fs::remove(folder.path / "dev" / "log");
  const fs::path socketPath = folder.path / "dev" / "log";
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(LogSink::journalPresent(folder.path));
  // Left behind by a logger that stopped: lines sent there would be lost.
  ::close(fd);
  ASSERT_TRUE(fs::exists(socketPath));
  EXPECT_FALSE(LogSink::journalPresent(folder.path));
}

// Once a folder is named, every line goes to its file, stamped and with its
// level and category.
TEST(LogSink, WritesToTheFileOnceAFolderIsNamed) {
  Folder folder;
  LogSink::useFolder(folder.path / "Parlorix");
  ASSERT_TRUE(LogSink::file());
  EXPECT_EQ(*LogSink::file(), folder.path / "Parlorix" / "Parlorix.log");
  // There before any line, where the person is told to look.
  EXPECT_TRUE(fs::exists(folder.path / "Parlorix" / "Parlorix.log"));
  EXPECT_EQ(contents(folder.path / "Parlorix" / "Parlorix.log"), "");
  LogSink::write(LogSink::Level::error, "engine", "The WhatsApp service did not start: 100% gone");
  LogSink::write(LogSink::Level::info, "interface", "No system tray");
  const std::string text = contents(folder.path / "Parlorix" / "Parlorix.log");
  const std::string first = text.substr(0, text.find('\n'));
  // "2026-12-29T03:30:00.123Z error [engine] …"
  ASSERT_GT(first.size(), 25u) << text;
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first.substr(23, 2), "Z ");
  EXPECT_EQ(first.substr(25), "error [engine] The WhatsApp service did not start: 100% gone");
  EXPECT_EQ(text.substr(text.find('\n') + 1 + 25), "info [interface] No system tray\n");
}

}  // namespace
}  // namespace parlorix
