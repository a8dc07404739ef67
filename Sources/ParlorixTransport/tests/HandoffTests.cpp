// A connection whose helper hands over the app's input and output, and
// helpers that send descriptors in any other form.
#include "ParlorixTransport/Handoff.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ParlorixTransport/LineFramer.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/LineSocketServer.hpp"
#include "Tests/support/Descriptors.hpp"

namespace fs = std::filesystem;
using namespace parlorix;
using namespace std::chrono_literals;
using parlorix::testing::Pipe;

namespace {

// Sends the bytes in one message with any number of descriptors attached.
bool sendWith(int socket, const std::vector<int>& fds, const std::string& bytes) {
  iovec chunk{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &chunk;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
  }
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when every writer of the pipe is gone within a few seconds, so the
// server closed whatever copy of its write end it was given.
bool writersGone(int read) {
  ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
  for (int i = 0; i < 100; ++i) {
    pollfd p{read, POLLIN, 0};
    ::poll(&p, 1, 50);
    char byte;
    if ((p.revents & POLLHUP) != 0 && ::read(read, &byte, 1) == 0) return true;
  }
  return false;
}

// Reads the pipe until it holds the expected text or a few seconds passed.
std::string readUntil(int fd, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A server whose handlers offer a handoff in answer to the line "hello" and
// record every other event: with the client on the server's strand, and on
// a strand of a pool, the streams it takes over on the pool's reactor.
class Handover : public ::testing::TestWithParam<bool> {
 protected:
  Handover() : work(io.get_executor()), runner([this] { io.run(); }) {
    std::string pattern = "/tmp/handoff-XXXXXX";
    folder = ::mkdtemp(pattern.data());
    path = (folder / "engine.sock").string();
    LineSocketServer::Handlers handlers;
    handlers.opened = [](ClientID, const Peer&) {};
    handlers.line = [this](ClientID id, std::string line) {
      if (line == "hello") {
        server->offerHandoff(id, "welcome");
        return;
      }
      server->release(id, line.size());
      // Kept before the line is told, so that a test that waited for the
      // line finds the client it came from.
      {
        std::lock_guard lock(mutex);
        client = id;
      }
      add("line " + line);
    };
    handlers.closed = [this](ClientID) { add("closed"); };
    handlers.ended = [this](ClientID) { add("ended"); };
    handlers.log = [](std::string) {};
    if (GetParam())
      handlers.place = [this](ClientID) {
        return std::optional(
            boost::asio::make_strand(boost::asio::any_io_executor(pool.get_executor())));
      };
    server.emplace(io.get_executor(), PeerPolicy(std::nullopt, {}), std::move(handlers),
                   268'435'456, 30);
    server->start(path);
  }
  ~Handover() override {
    server->stop();
    // The clients' strands finish closing while the server's strand still
    // runs: their work holds the server, whose strand is the io_context's.
    // The count waits for that strand, which has handed each client's
    // closing to the client's strand by then.
    (void)server->clientCount();
    pool.join();
    work.reset();
    io.stop();
    runner.join();
    fs::remove_all(folder);
  }

  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, 5s, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Declared first, so that it outlives the server that hands it work.
  boost::asio::thread_pool pool{2};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread runner;
  fs::path folder;
  std::string path;
  std::optional<LineSocketServer> server;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  ClientID client;
};

TEST_P(Handover, ReadsTheAnnouncedBytesFirstThenTheInputAndEndsWithTheHelper) {
  LineSocketClient helper(path);
  ASSERT_TRUE(helper.send("hello"));
  ASSERT_EQ(helper.readLine(5.0), "welcome");

  Pipe input, output;
  // Bytes the helper had read: some in the request's own message, the rest
  // after it, the last line cut in two.
  const std::string early = "one\ntw";
  const std::string later = "o\nthr";
  ASSERT_TRUE(sendWith(helper.fd(), {input.read, output.write},
                       Handoff::request(early.size() + later.size()) + "\n" + early));
  input.closeRead();
  output.closeWrite();
  ASSERT_EQ(helper.readLine(5.0), Handoff::answer(true));
  ASSERT_EQ(::send(helper.fd(), later.data(), later.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(later.size()));
  ASSERT_EQ(::write(input.write, "ee\nfour", 7), 7);
  input.closeWrite();
  ASSERT_TRUE(waitFor("ended"));
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"line one", "line two", "line three", "line four", "ended"}));

  // Answers go to the app's output, not to the helper.
  server->send(client, "answer");
  EXPECT_EQ(readUntil(output.read, 7), "answer\n");
  EXPECT_FALSE(helper.readLine(0.1));

  // The helper's end closes the session though the app's output is open.
  helper.close();
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_TRUE(writersGone(output.read));
}

TEST_P(Handover, AStrayByteFromTheHelperEndsTheSession) {
  LineSocketClient helper(path);
  ASSERT_TRUE(helper.send("hello"));
  ASSERT_EQ(helper.readLine(5.0), "welcome");
  Pipe input, output;
  ASSERT_TRUE(Handoff::send(helper.fd(), input.read, output.write, Handoff::request(0)));
  ASSERT_EQ(helper.readLine(5.0), Handoff::answer(true));
  input.closeRead();
  output.closeWrite();
  ASSERT_TRUE(helper.send("more"));
  ASSERT_TRUE(waitFor("closed"));
  EXPECT_TRUE(writersGone(output.read));
}

// Sockets the app gave as its streams share their open file description, and
// so O_NONBLOCK, with the app and whatever it started: the server waits for
// reading and for room to write without ever setting that flag, which would
// make another holder's blocking reads and writes fail with EAGAIN.
TEST_P(Handover, WaitsOnHandedSocketsWithoutMakingThemNonBlocking) {
  LineSocketClient helper(path);
  ASSERT_TRUE(helper.send("hello"));
  ASSERT_EQ(helper.readLine(5.0), "welcome");
  int in[2], out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
  // The app's side keeps in[1] and out[1]; the server's ends are also kept
  // here, as another process holding them would.
  ASSERT_TRUE(Handoff::send(helper.fd(), in[0], out[0], Handoff::request(0)));
  ASSERT_EQ(helper.readLine(5.0), Handoff::answer(true));
  auto blocking = [](int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; };

  // The server waits for the input once it has read what was there.
  ASSERT_TRUE(parlorix::testing::writeAll(in[1], "one\n"));
  ASSERT_TRUE(waitFor("line one"));
  ASSERT_TRUE(parlorix::testing::writeAll(in[1], "two\n"));
  ASSERT_TRUE(waitFor("line two"));
  // An answer larger than the socket holds makes it wait for room.
  const std::string answer(4 << 20, 'a');
  server->send(client, answer);
  std::string got;
  while (got.size() < answer.size() + 1) {
    pollfd p{out[1], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buffer[65536];
    ssize_t n = ::read(out[1], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, answer + "\n");
  EXPECT_TRUE(blocking(in[0]));
  EXPECT_TRUE(blocking(out[0]));
  for (int fd : {in[0], in[1], out[0], out[1]})
    ::close(fd);
  helper.close();
  ASSERT_TRUE(waitFor("closed"));
}

// What a helper sends after the offering welcome, and whether the server
// declines and goes on reading the socket, or drops the connection.
struct HostileCase {
  std::string name;
  // The descriptors and the line (with its LF and any bytes after it).
  std::function<std::pair<std::vector<int>, std::string>(Pipe& probe, Pipe& other, int file)>
      message;
  bool declined;
  // The probe's write end was among the descriptors.
  bool probed = true;
  // Sent before the hello, when nothing was offered.
  bool unasked = false;
};

TEST_P(Handover, AnyOtherFormOfDescriptorsIsClosedAndRefused) {
  const std::string request = Handoff::request(0) + "\n";
  const std::vector<HostileCase> cases = {
      {"a request without descriptors",
       [&](Pipe&, Pipe&, int) { return std::pair(std::vector<int>{}, request); }, true, false},
      {"one descriptor",
       [&](Pipe& probe, Pipe&, int) { return std::pair(std::vector<int>{probe.write}, request); },
       true},
      {"three descriptors",
       [&](Pipe& probe, Pipe& other, int) {
         return std::pair(std::vector<int>{other.read, probe.write, other.write}, request);
       },
       true},
      {"a regular file as input",
       [&](Pipe& probe, Pipe&, int file) {
         return std::pair(std::vector<int>{file, probe.write}, request);
       },
       true},
      {"an input that only writes",
       [&](Pipe& probe, Pipe& other, int) {
         return std::pair(std::vector<int>{other.write, probe.write}, request);
       },
       true},
      {"more bytes with the request than it announces",
       [&](Pipe& probe, Pipe& other, int) {
         return std::pair(std::vector<int>{other.read, probe.write}, Handoff::request(1) + "\nab");
       },
       true},
      {"descriptors with an MCP line",
       [&](Pipe& probe, Pipe& other, int) {
         return std::pair(std::vector<int>{other.read, probe.write}, std::string("{}\n"));
       },
       false},
      {"descriptors before any offer",
       [&](Pipe& probe, Pipe& other, int) {
         return std::pair(std::vector<int>{other.read, probe.write}, request);
       },
       false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    Pipe probe, other;
    int file = ::open((folder / "plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    LineSocketClient helper(path);
    if (!c.unasked) {
      ASSERT_TRUE(helper.send("hello"));
      ASSERT_EQ(helper.readLine(5.0), "welcome");
    }
    auto [fds, bytes] = c.message(probe, other, file);
    ASSERT_TRUE(sendWith(helper.fd(), fds, bytes));
    if (c.declined) {
      EXPECT_EQ(helper.readLine(5.0), Handoff::answer(false));
      // Still a socket client: its lines come from the socket.
      ASSERT_TRUE(helper.send("after"));
      // Bytes after the request are the start of the relayed input.
      EXPECT_TRUE(waitFor(bytes.ends_with("ab") ? "line abafter" : "line after"));
    } else {
      EXPECT_TRUE(waitFor("closed"));
    }
    ::close(file);
    if (c.probed) {
      probe.closeWrite();
      EXPECT_TRUE(writersGone(probe.read)) << "the server kept a descriptor";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placement, Handover, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pooled" : "OnServer";
                         });

}  // namespace
