#include "Background.hpp"
#include "HubletTransport/SocketServer.hpp"
#include "HubletTransport/TransportError.hpp"
#include "HubletTransport/UnixSocket.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace hublet {
namespace {

using Kind = TransportError::Kind;

int dial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  UnixSocket::withAddress(path,
                          [fd](const sockaddr* a, socklen_t n) { return ::connect(fd, a, n); });
  return fd;
}

std::string readLine(int fd) {
  std::string line;
  char byte;
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, 2000) > 0 && ::read(fd, &byte, 1) == 1 && byte != '\n')
    line += byte;
  return line;
}

struct ServerTest : ::testing::Test {
  std::shared_ptr<SocketServer> make(std::optional<SocketServer::Handlers> handlers = std::nullopt,
                                     std::int64_t maxLine = SocketServer::defaultMaxLineBytes) {
    return SocketServer::make(background.context.get_executor(), std::move(handlers), maxLine,
                              SocketServer::defaultMaxQueuedBytes);
  }
  std::optional<SocketEvent> next(const SocketServer::Events& events) {
    return background.await(events->next());
  }
  testing::TemporaryFolder folder;
  std::string path = folder.path() + "/s.sock";
  testing::Background background;
};

TransportError startFailure(SocketServer& server, const std::string& path) {
  try {
    server.start(path);
  } catch (const TransportError& error) {
    return error;
  }
  ADD_FAILURE() << "started";
  return TransportError(Kind::state, "");
}

TEST_F(ServerTest, NamesClientsReportsLinesAndCleansUp) {
  SocketServer::Handlers handlers;
  std::weak_ptr<SocketServer> weak;
  handlers.opened = [&](const std::string& id) { weak.lock()->send(id, "hello " + id); };
  handlers.line = [&](const std::string& id, const std::string& line) {
    weak.lock()->send(id, "echo " + line);
  };
  auto server = make(handlers);
  weak = server;
  auto events = server->events();
  server->start(path);
  EXPECT_EQ(server->path(), path);

  int first = dial(path);
  EXPECT_EQ(next(events), SocketEvent::opened("c1"));
  EXPECT_EQ(readLine(first), "hello c1");
  ::close(first);
  EXPECT_EQ(next(events), SocketEvent::closed("c1"));

  int second = dial(path), third = dial(path);
  EXPECT_EQ(next(events), SocketEvent::opened("c2"));
  EXPECT_EQ(next(events), SocketEvent::opened("c3"));
  ASSERT_EQ(::write(second, "ping\n", 5), 5);
  EXPECT_EQ(next(events), SocketEvent::lineFrom("c2", "ping"));
  EXPECT_EQ(readLine(second), "hello c2");
  EXPECT_EQ(readLine(second), "echo ping");
  server->broadcast("all");
  EXPECT_EQ(readLine(third), "hello c3");
  EXPECT_EQ(readLine(third), "all");
  EXPECT_EQ(server->connectionCount(), 2u);
  server->send("c9", "nobody");

  server->stop();
  std::set<SocketEvent> closed;
  closed.insert(*next(events));
  closed.insert(*next(events));
  EXPECT_EQ(closed, (std::set{SocketEvent::closed("c2"), SocketEvent::closed("c3")}));
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(next(server->events()), std::nullopt);
  EXPECT_EQ(startFailure(*server, path),
            TransportError(Kind::state, "a socket server starts once: make another"));
  ::close(second);
  ::close(third);
}

TEST_F(ServerTest, TakesOverOnlyAStaleSocket) {
  auto live = make();
  live->start(path);
  EXPECT_EQ(startFailure(*live, path).kind(), Kind::state);
  auto rival = make();
  EXPECT_EQ(
      startFailure(*rival, path),
      TransportError(Kind::alreadyListening, "another server is already listening at " + path));
  EXPECT_TRUE(std::filesystem::exists(path));

  // A crashed server's socket file: bound, never listened on, closed.
  std::string stale = folder.path() + "/stale.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  UnixSocket::withAddress(stale, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); });
  ::close(fd);
  auto next = make();
  next->start(stale);
  EXPECT_EQ(UnixSocket::probe(stale), UnixSocket::Probe::listening);

  std::string plain = folder.path() + "/plain";
  std::ofstream(plain) << "x";
  auto blocked = make();
  EXPECT_EQ(
      startFailure(*blocked, plain),
      TransportError(Kind::occupied,
                     plain + " exists and is not a socket, so it is not this server's to remove"));
  EXPECT_TRUE(std::filesystem::exists(plain));

  std::string longPath = folder.path() + "/" + std::string(104, 'x');
  auto tooLong = make();
  EXPECT_EQ(startFailure(*tooLong, longPath).kind(), Kind::pathTooLong);
}

TEST_F(ServerTest, DroppingTheServerShutsItDown) {
  auto server = make();
  auto events = server->events();
  server->start(path);
  int client = dial(path);
  EXPECT_EQ(next(events), SocketEvent::opened("c1"));
  server.reset();
  EXPECT_EQ(next(events), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  char byte;
  pollfd entry{client, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 2000), 1);
  EXPECT_EQ(::read(client, &byte, 1), 0);  // the connection was closed
  ::close(client);
}

TEST_F(ServerTest, AnOverlongLineClosesTheClient) {
  auto server = make(std::nullopt, 8);
  auto events = server->events();
  server->start(path);
  int client = dial(path);
  EXPECT_EQ(next(events), SocketEvent::opened("c1"));
  ASSERT_EQ(::write(client, "123456789\n", 10), 10);
  EXPECT_EQ(next(events), SocketEvent::closed("c1"));
  ::close(client);
}

}  // namespace
}  // namespace hublet
