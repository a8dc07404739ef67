#include "HubletTransport/SessionDirectory.hpp"
#include "HubletTransport/TransportError.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace hublet {
namespace {

const Product product{"Atelier", "atelier", "ATELIER"};

SessionDescriptor descriptor(std::int32_t pid, std::string started, std::string socket = "/none") {
  return SessionDescriptor{
      socket, pid, std::move(started), "cli", SessionDescriptor::Project{"/p", "id", std::nullopt},
      "1.0"};
}

std::string contents(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SessionDescriptorTest, WritesAnIndentedPrivateFileAndReadsItBack) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path() + "/support", product);
  auto written = descriptor(42, "2026-01-01T00:00:00.000Z");
  written.write(paths);
  std::string path = paths.descriptorPath(42);
  EXPECT_EQ(
      contents(path),
      "{\n  \"socket\": \"/none\",\n  \"pid\": 42,\n  \"started\": \"2026-01-01T00:00:00.000Z\",\n"
      "  \"client\": \"cli\",\n  \"project\": {\n    \"root\": \"/p\",\n    \"id\": \"id\",\n"
      "    \"title\": null\n  },\n  \"version\": \"1.0\"\n}\n");
  struct stat status;
  ::stat(path.c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(SessionDescriptor::read(path), written);
  written.project.reset();
  written.write(paths);
  EXPECT_EQ(SessionDescriptor::read(path), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.sessions()), {}), 1);
  SessionDescriptor::remove(42, paths);
  SessionDescriptor::remove(42, paths);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SessionDescriptorTest, RefusesRecordsThatBreakARule) {
  const std::string base = R"("socket":"/s","started":"t","client":"c","version":"v")";
  struct Case {
    std::string json;
    bool accepted;
  };
  const Case cases[] = {
      {"{" + base + R"(,"pid":7,"project":null,"extra":1})", true},
      {"{" + base + R"(,"pid":7})", false},
      {"{" + base + R"(,"pid":7,"project":{"root":"r","id":"i"}})", false},
      {"{" + base + R"(,"pid":7,"project":{"root":"r","id":"i","title":"T"}})", true},
      {"{" + base + R"(,"pid":0,"project":null})", false},
      {"{" + base + R"(,"pid":-5,"project":null})", false},
      {"{" + base + R"(,"pid":2147483648,"project":null})", false},
      {"{" + base + R"(,"pid":12.5,"project":null})", false},
      {"{" + base + R"(,"pid":"7","project":null})", false},
      {"[1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionDescriptor::fromJSON(JSON::parse(c.json)).has_value(), c.accepted) << c.json;
  }
  auto titled = SessionDescriptor::fromJSON(
      JSON::parse("{" + base + R"(,"pid":7,"project":{"root":"r","id":"i","title":"T"}})"));
  EXPECT_EQ(titled->project->title, "T");
}

TEST(SessionDescriptorTest, TimestampsAreUTCWithMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(SessionDescriptor::timestamp(system_clock::time_point(milliseconds(1767225600123))),
            "2026-01-01T00:00:00.123Z");
}

TEST(SessionDirectoryTest, ListsLiveServersOldestFirstAndPrunesTheDead) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path(), product);
  pid_t dead = testing::deadPid();
  std::int32_t me = ::getpid();
  // A live listener for one descriptor, a stale socket file for the dead one.
  std::string live = paths.sessions() + "/live.sock", stale = paths.sessions() + "/stale.sock";
  paths.ensure(std::nullopt);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  UnixSocket::withAddress(live,
                          [&](const sockaddr* a, socklen_t n) { return ::bind(listener, a, n); });
  ::listen(listener, 1);
  int gone = ::socket(AF_UNIX, SOCK_STREAM, 0);
  UnixSocket::withAddress(stale,
                          [&](const sockaddr* a, socklen_t n) { return ::bind(gone, a, n); });
  ::close(gone);

  descriptor(dead, "2026-01-01", stale).write(paths);
  auto b = descriptor(me, "2026-02-01", live);
  b.write(paths);
  auto a = descriptor(1, "2026-01-15", live);  // pid 1 lives
  a.write(paths);
  std::ofstream(paths.sessions() + "/abc.json") << "garbage";
  std::ofstream(paths.sessions() + "/0.json") << "garbage";
  std::ofstream(paths.sessions() + "/.123.json") << "{}";

  EXPECT_EQ(SessionDirectory(paths).list(false), (std::vector{a, b}));
  EXPECT_FALSE(std::filesystem::exists(paths.descriptorPath(dead)));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(paths.sessions() + "/abc.json"));
  EXPECT_TRUE(std::filesystem::exists(paths.sessions() + "/0.json"));
  EXPECT_TRUE(std::filesystem::exists(paths.sessions() + "/.123.json"));

  // A socket nobody answers at is pruned only when probing; a regular file
  // standing at the socket path stays.
  std::string plain = paths.sessions() + "/plain.sock";
  std::ofstream(plain) << "x";
  auto c = descriptor(me, "2026-02-01", plain);
  c.pid = 1;
  c.started = "2026-03-01";
  ::unlink(paths.descriptorPath(1).c_str());
  c.write(paths);
  EXPECT_EQ(SessionDirectory(paths).list(false).size(), 2u);
  EXPECT_EQ(SessionDirectory(paths).list(true), std::vector{b});
  EXPECT_TRUE(std::filesystem::exists(plain));
  ::close(listener);
}

TEST(SessionDirectoryTest, EqualStartsSortByPid) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path(), product);
  auto later = descriptor(::getpid(), "same"), earlier = descriptor(1, "same");
  later.write(paths);
  earlier.write(paths);
  EXPECT_EQ(SessionDirectory(paths).list(false), (std::vector{earlier, later}));
  EXPECT_TRUE(
      SessionDirectory(SupportPaths(folder.path() + "/missing", product)).list(true).empty());
}

TEST(SessionDirectoryTest, GarbageUnderADeadPidIsRemoved) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path(), product);
  paths.ensure(std::nullopt);
  std::string garbage = paths.descriptorPath(testing::deadPid());
  std::ofstream(garbage) << "garbage";
  std::string alive = paths.descriptorPath(::getpid());
  std::ofstream(alive) << "garbage";
  SessionDirectory(paths).list(false);
  EXPECT_FALSE(std::filesystem::exists(garbage));
  EXPECT_TRUE(std::filesystem::exists(alive));
}

}  // namespace
}  // namespace hublet
