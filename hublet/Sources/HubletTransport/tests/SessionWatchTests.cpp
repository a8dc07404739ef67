#include "HubletTransport/SessionDirectory.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>

namespace hublet {
namespace {

const Product product{"Atelier", "atelier", "ATELIER"};

TEST(SessionWatchTest, DeliversTheFirstListThenOnlyChanges) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path() + "/support", product);
  boost::asio::io_context context;
  auto watch = SessionDirectory(paths).watch(context.get_executor(), 0.01, std::nullopt);
  EXPECT_EQ(testing::await(context, watch->next()), std::vector<SessionDescriptor>{});

  std::string socket = folder.path() + "/live.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  UnixSocket::withAddress(socket,
                          [&](const sockaddr* a, socklen_t n) { return ::bind(listener, a, n); });
  ::listen(listener, 1);
  SessionDescriptor mine{socket, static_cast<std::int32_t>(::getpid()), "t", "cli", std::nullopt,
                         "1"};
  mine.write(paths);
  EXPECT_EQ(testing::await(context, watch->next()), std::vector{mine});

  // The folder goes away and comes back: the watch follows the new one.
  std::filesystem::remove_all(paths.sessions());
  EXPECT_EQ(testing::await(context, watch->next()), std::vector<SessionDescriptor>{});
  std::filesystem::create_directories(paths.sessions());
  mine.write(paths);
  EXPECT_EQ(testing::await(context, watch->next()), std::vector{mine});
  ::close(listener);
}

TEST(SessionWatchTest, RechecksListWithoutProbingSockets) {
  testing::TemporaryFolder folder;
  SupportPaths paths(folder.path(), product);
  SessionDescriptor other{"/none", 1, "t", "cli", std::nullopt, "1"};
  boost::asio::io_context context;
  // Nothing listens at "/none", so only a listing that probes no sockets
  // keeps this descriptor: the recheck's.
  auto watch = SessionDirectory(paths).watch(context.get_executor(), 3600, 0.02);
  EXPECT_EQ(testing::await(context, watch->next()), std::vector<SessionDescriptor>{});
  other.write(paths);  // the folder event's listing waits an hour
  EXPECT_EQ(testing::await(context, watch->next()), std::vector{other});
}

}  // namespace
}  // namespace hublet
