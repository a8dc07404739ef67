#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "CPULoad.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"
#include "ParlorixTransport/Handshake.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/LineSocketServer.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "SignedHelper.hpp"
#include "Tests/support/Eventually.hpp"

namespace fs = std::filesystem;
using namespace parlorix;
using namespace std::chrono_literals;
using parlorix::testing::eventually;

namespace {

// What the handlers saw, in order.
class Recorder {
 public:
  struct Event {
    std::string kind;
    ClientID client;
    std::string text;
  };

  // With `ends`, the end of a client's input is reported as "ended" instead
  // of dropping the client.
  LineSocketServer::Handlers handlers(bool ends = false) {
    LineSocketServer::Handlers handlers{[this](ClientID id, const Peer&) {
                                          add({"opened", id, ""});
                                        },
                                        [this](ClientID id, std::string line) {
                                          add({"line", id, std::move(line)});
                                        },
                                        [this](ClientID id) {
                                          add({"closed", id, ""});
                                        },
                                        nullptr,
                                        nullptr,
                                        nullptr};
    if (ends) handlers.ended = [this](ClientID id) { add({"ended", id, ""}); };
    handlers.log = [this](std::string line) {
      std::lock_guard lock(mutex_);
      logs_.push_back(std::move(line));
    };
    return handlers;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }

  // Waits until at least `count` events arrived (at most half a minute:
  // under a sanitizer, with every core busy, a 64 MiB line takes seconds).
  std::vector<Event> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> logs_;
};

// Every case runs with the clients on the server's strand and with each
// client placed on a strand of a pool of its own, its socket on the pool's
// reactor, as the application runs connections that open beside others.
class LineSocket : public ::testing::TestWithParam<bool> {
 protected:
  LineSocket() : work(io.get_executor()), runner([this] { io.run(); }) {
    std::string pattern = "/tmp/sock-XXXXXX";
    folder = ::mkdtemp(pattern.data());
    path = (folder / "engine.sock").string();
  }
  ~LineSocket() override {
    for (auto& s : servers)
      settle(*s);
    pool.join();
    work.reset();
    io.stop();
    runner.join();
    fs::remove_all(folder);
  }

  LineSocketServer& server(PeerPolicy policy = PeerPolicy(std::nullopt, {}),
                           std::size_t maxOutbound = 268'435'456, double stallLimit = 30,
                           LineSocketServer::Options options = fastOptions()) {
    servers.push_back(std::make_unique<LineSocketServer>(
        io.get_executor(), std::move(policy), placed(recorder.handlers(ends)), maxOutbound,
        stallLimit, std::move(options)));
    return *servers.back();
  }

  // The handlers, with each client placed on the pool when the case asks.
  LineSocketServer::Handlers placed(LineSocketServer::Handlers handlers) {
    if (GetParam())
      handlers.place = [this](ClientID) {
        return std::optional(
            boost::asio::make_strand(boost::asio::any_io_executor(pool.get_executor())));
      };
    return handlers;
  }

  // Stops the server and waits for its strand, which has handed each
  // client's closing to the client's strand by then: the clients' work
  // holds the server, whose strand is the io_context's, so the pool must
  // finish it before the io_context stops.
  static void settle(LineSocketServer& s) {
    s.stop();
    (void)s.clientCount();
  }

  static LineSocketServer::Options fastOptions() {
    LineSocketServer::Options options;
    options.refusedCloseDelay = 50ms;
    options.acceptPause = 100ms;
    // Most tests connect and stay silent as long as they like.
    options.firstLinePatience = 1h;
    return options;
  }

  static std::string startFailure(LineSocketServer& s, const std::string& at) {
    try {
      s.start(at);
      return "";
    } catch (const SocketError& e) {
      return e.description();
    }
  }

  // Reads until end of input; the bytes read.
  static std::string readToEnd(int fd) {
    std::string all;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Declared first, so that it outlives the servers that hand it work.
  boost::asio::thread_pool pool{3};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread runner;
  fs::path folder;
  std::string path;
  Recorder recorder;
  // Servers made from here on report the end of a client's input.
  bool ends = false;
  std::vector<std::unique_ptr<LineSocketServer>> servers;
};

}  // namespace

TEST_P(LineSocket, ListensPrivatelyAndCleansUp) {
  auto& s = server();
  s.start(path);
  EXPECT_EQ(s.path(), path);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(LineSocketClient::isLive(path));

  // A second engine at the same path is refused and the first stays live.
  EXPECT_EQ(startFailure(server(), path), "Another Engine is already listening at " + path + ".");
  EXPECT_TRUE(LineSocketClient::isLive(path));

  // Each probe above was a connection, opened and closed again.
  LineSocketClient client(path);
  ASSERT_EQ(recorder.waitFor(7).size(), 7u);
  EXPECT_EQ(s.clientCount(), 1u);
  s.stop();
  EXPECT_EQ(s.clientCount(), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(client.readLine(1.0));
  // Clients that stop() closes get no closed.
  EXPECT_EQ(recorder.events().size(), 7u);
}

TEST_P(LineSocket, ReplacesAStaleSocketButNothingElse) {
  // A socket file that nobody listens on any more, as a crash leaves it.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = LineSocketServer::address(path);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_FALSE(LineSocketClient::isLive(path));
  auto& s = server();
  EXPECT_EQ(startFailure(s, path), "");
  EXPECT_TRUE(LineSocketClient::isLive(path));
  s.stop();

  const std::string file = (folder / "file").string();
  std::ofstream(file) << "keep";
  EXPECT_EQ(startFailure(server(), file), "bind " + file + ": Address already in use");
  EXPECT_TRUE(fs::is_regular_file(file));

  const std::string tooLong = "/tmp/" + std::string(99, 'x');
  EXPECT_EQ(startFailure(server(), tooLong), "Socket path too long: " + tooLong);
  EXPECT_FALSE(LineSocketClient::isLive(tooLong));
  EXPECT_FALSE(LineSocketClient::isLive((folder / "nothing").string()));
}

TEST_P(LineSocket, StartAndStopWaitForNoThreadOfTheExecutor) {
  // Run on the executor's only thread, with work for the server's strand
  // deferred on that same thread: a start or stop that waited for the
  // strand would never return.
  auto& s = server();
  std::promise<std::string> outcome;
  boost::asio::post(io, [&] {
    s.send(ClientID{-1, 0}, "for nobody");
    std::string seen = startFailure(s, path);
    seen += startFailure(s, path);
    s.stop();
    if (fs::exists(fs::symlink_status(path))) seen += " socket file left";
    outcome.set_value(seen);
  });
  auto seen = outcome.get_future();
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(seen.get(), "The server is already listening at " + path + ".");

  // Stopped on its strand in order, it listens and serves again.
  s.start(path);
  LineSocketClient client(path);
  ASSERT_TRUE(client.send("again"));
  auto events = recorder.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text, "again");
  s.stop();
  EXPECT_FALSE(client.readLine(5.0));
  EXPECT_EQ(recorder.events().size(), 2u);
}

TEST_P(LineSocket, DeliversLinesInOrderAndRepliesLines) {
  auto& s = server();
  s.start(path);
  LineSocketClient client(path);
  ASSERT_TRUE(client.send("first\nsecond\r"));
  ASSERT_EQ(::send(client.fd(), "spl", 3, MSG_NOSIGNAL), 3);
  auto events = recorder.waitFor(3);
  ASSERT_EQ(::send(client.fd(), "it\n", 3, MSG_NOSIGNAL), 3);
  events = recorder.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, "opened");
  EXPECT_EQ(events[0].client.serial, 1u);
  EXPECT_EQ(events[1].text, "first");
  EXPECT_EQ(events[2].text, "second\r");
  EXPECT_EQ(events[3].text, "split");

  // Two lines in one write arrive in one read; the second needs no reading.
  s.send(events[0].client, "one\ntwo");
  EXPECT_EQ(client.readLine(5.0), "one");
  EXPECT_EQ(client.readLine(-1), "two");
  s.send(events[0].client, "three");
  EXPECT_EQ(client.readLine(std::nullopt), "three");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.readLine(0.1));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_FALSE(client.readLine(-1));

  // A second connection gets the next serial; closing it reports closed.
  LineSocketClient other(path);
  events = recorder.waitFor(5);
  EXPECT_EQ(events[4].client.serial, 2u);
  other.close();
  events = recorder.waitFor(6);
  EXPECT_EQ(events[5].kind, "closed");
  EXPECT_EQ(events[5].client, events[4].client);
}

TEST_P(LineSocket, PlacedClientsRunOnTheirOwnStrandsBesideEachOther) {
  if (!GetParam()) GTEST_SKIP() << "only placed clients run beside each other";
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  std::mutex mutex;
  std::map<std::uint64_t, Strand> strands;
  std::vector<std::string> wrongStrand;
  // The first client's line holds its strand until the second client's
  // line was handled: only strands that run beside each other let it.
  std::promise<void> secondHandled;
  auto second = secondHandled.get_future().share();
  bool sawSecond = false;
  bool firstStarted = false;
  LineSocketServer* s = nullptr;
  auto onOwnStrand = [&](ClientID id, const std::string& event) {
    std::lock_guard lock(mutex);
    if (!strands.at(id.serial).running_in_this_thread()) wrongStrand.push_back(event);
  };
  LineSocketServer::Handlers handlers;
  handlers.place = [&](ClientID id) {
    std::lock_guard lock(mutex);
    Strand strand = boost::asio::make_strand(boost::asio::any_io_executor(pool.get_executor()));
    strands.emplace(id.serial, strand);
    return std::optional(strand);
  };
  handlers.opened = [&](ClientID id, const Peer&) { onOwnStrand(id, "opened"); };
  handlers.line = [&](ClientID id, std::string line) {
    onOwnStrand(id, "line " + line);
    if (line == "first") {
      {
        std::lock_guard lock(mutex);
        firstStarted = true;
      }
      const bool arrived = second.wait_for(5s) == std::future_status::ready;
      std::lock_guard lock(mutex);
      sawSecond = arrived;
    } else {
      secondHandled.set_value();
    }
    s->send(id, "answer to " + line);
  };
  handlers.closed = [&](ClientID id) { onOwnStrand(id, "closed"); };
  LineSocketServer owned(io.get_executor(), PeerPolicy(std::nullopt, {}), handlers, 1 << 20, 30,
                         fastOptions());
  s = &owned;
  owned.start(path);

  LineSocketClient first(path);
  ASSERT_TRUE(first.send("first"));
  // The first line is being handled before the second client connects.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return firstStarted;
  }));
  LineSocketClient other(path);
  ASSERT_TRUE(other.send("second"));
  EXPECT_EQ(other.readLine(5.0), "answer to second");
  EXPECT_EQ(first.readLine(10.0), "answer to first");
  ::shutdown(other.fd(), SHUT_RDWR);
  ASSERT_TRUE(eventually([&] { return owned.clientCount() == 1; }));
  settle(owned);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(sawSecond) << "the second client waited for the first one's strand";
  EXPECT_EQ(strands.size(), 2u);
  EXPECT_TRUE(wrongStrand.empty()) << wrongStrand.front();
}

TEST_P(LineSocket, AHelloAndARequestInOnePacketGetTheWelcomeFirst) {
  // The first line is the hello; the test's handler answers it as the
  // engine does and keeps the next line for the session.
  LineSocketServer* s = nullptr;
  std::mutex mutex;
  std::vector<std::string> afterHello;
  LineSocketServer::Handlers handlers;
  handlers.line = [&](ClientID id, std::string line) {
    std::lock_guard lock(mutex);
    if (auto message = Handshake::parse(line);
        message && std::holds_alternative<Handshake::Hello>(*message)) {
      s->send(id, Handshake::welcome());
    } else {
      afterHello.push_back(line);
      s->send(id, "result of " + line);
    }
  };
  LineSocketServer owned(io.get_executor(), PeerPolicy(std::nullopt, {}), placed(handlers), 1 << 20,
                         30);
  s = &owned;
  owned.start(path);

  LineSocketClient client(path);
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
  ASSERT_TRUE(client.send(Handshake::hello(ParlorixVersion::string, "test", std::nullopt) + "\n" +
                          initialize));
  EXPECT_EQ(client.readLine(5.0), Handshake::welcome());
  EXPECT_EQ(client.readLine(5.0), "result of " + initialize);
  settle(owned);
  std::lock_guard lock(mutex);
  EXPECT_EQ(afterHello, std::vector<std::string>{initialize});
}

TEST_P(LineSocket, APeerRefusedByThePolicyReadsOneRefusedLineThenEndOfFile) {
  // This test process is unsigned, so a requirement refuses it.
  server(PeerPolicy("identifier \"com.parlorix.app.helper\"", {})).start(path);
  LineSocketClient client(path);
  const std::string all = readToEnd(client.fd());
  EXPECT_EQ(all, Handshake::refused("E_PEER",
                                    "The Engine does not accept this helper: it has no signature "
                                    "manifest beside its program.",
                                    "Restart the MCP client; if it persists, reinstall Parlorix.") +
                     "\n");
  EXPECT_TRUE(recorder.events().empty());
}

TEST_P(LineSocket, APeerOfAnotherUserGetsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  server().start(path);
  ::chmod(folder.c_str(), 0755);
  ::chmod(path.c_str(), 0666);
  sockaddr_un address = LineSocketServer::address(path);
  pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork; the exit status is the
    // answer: 0 for a connection closed with nothing written.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    char byte;
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(recorder.events().empty());
}

TEST_P(LineSocket, ALineOfExactlyTheLimitPassesOneByteMoreDrops) {
  auto& s = server();
  s.start(path);
  LineSocketClient client(path);
  const std::string line(LineSocketServer::maxLine, 'x');
  ASSERT_TRUE(client.send(line));
  auto events = recorder.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text.size(), LineSocketServer::maxLine);
  // Handled: only the partial line below counts against the budget.
  s.release(events[1].client, LineSocketServer::maxLine);

  // No LF: the partial line may reach the limit, not pass it.
  std::string partial(LineSocketServer::maxLine + 1, 'y');
  ::send(client.fd(), partial.data(), partial.size() - 1, MSG_NOSIGNAL);
  EXPECT_EQ(s.clientCount(), 1u);
  ::send(client.fd(), "y", 1, MSG_NOSIGNAL);
  events = recorder.waitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind, "closed");
}

TEST_P(LineSocket, TheClientGivesNothingMoreOnceALineIsTooLong) {
  // A peer that sends more than a line may hold without an LF, then ends
  // that line and sends another.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = LineSocketServer::address(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  LineSocketClient client(path);
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  auto sendAll = [peer](std::string_view rest) {
    while (!rest.empty()) {
      ssize_t n = ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  std::thread writer([&] { sendAll(std::string(LineSocketServer::maxLine + 1, 'x')); });
  // The client gives up as soon as the line is too long; the deadline is
  // only for a client that never would. A short one ran out on a loaded
  // machine before the client had read that far, and the writer then
  // waited for ever for a reader that had stopped.
  EXPECT_FALSE(client.readLine(60.0));
  writer.join();
  // The end of that line, and the line after it, are not handed on.
  sendAll("\nnext\n");
  EXPECT_FALSE(client.readLine(0.2));
  EXPECT_FALSE(client.readLine(0.2));
  ::close(peer);
  ::close(listener);
}

TEST_P(LineSocket, DropsAClientWhoseOutputOverflowsOrStalls) {
  auto& s = server(PeerPolicy(std::nullopt, {}), 1 << 20, 0.1);
  s.start(path);
  LineSocketClient overflowing(path);
  auto events = recorder.waitFor(1);
  s.send(events[0].client, std::string((1 << 20) + 1, 'o'));
  events = recorder.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "closed");

  // A client that never reads: the socket takes some, the rest waits with
  // no progress until the stall limit.
  LineSocketClient stalled(path);
  events = recorder.waitFor(3);
  const auto id = events[2].client;
  for (int i = 0; i < 8; ++i)
    s.send(id, std::string(100'000, 's'));
  events = recorder.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, "closed");
  EXPECT_EQ(events[3].client, id);
}

TEST_P(LineSocket, CloseAfterSendWritesWhatTheSocketTakesAndReportsClosed) {
  auto& s = server();
  s.start(path);
  LineSocketClient client(path);
  auto events = recorder.waitFor(1);
  s.send(events[0].client, "bye");
  s.close(events[0].client);
  EXPECT_EQ(readToEnd(client.fd()), "bye\n");
  events = recorder.waitFor(2);
  EXPECT_EQ(events[1].kind, "closed");
  s.send(events[0].client, "ignored");
  EXPECT_EQ(s.clientCount(), 0u);
}

// Finishing a client writes everything queued for it, however slowly it
// reads, and only then closes it; nothing more of its input is handed on.
TEST_P(LineSocket, FinishWritesEverythingQueuedBeforeClosing) {
  auto& s = server();
  s.start(path);
  LineSocketClient client(path);
  const auto id = recorder.waitFor(1)[0].client;
  // Far more than the socket holds, so most of it waits in the server.
  const std::string line(4096, 'a');
  constexpr int lines = 2000;
  for (int i = 0; i < lines; ++i)
    s.send(id, std::to_string(i) + line);
  s.finish(id);
  // No pause is needed to see that this line is not handed on: it is sent
  // before the answers are read, so a line event would come before the
  // close event checked below.
  ASSERT_TRUE(client.send("not handed on"));
  EXPECT_EQ(s.clientCount(), 1u);
  std::string expected;
  for (int i = 0; i < lines; ++i)
    expected += std::to_string(i) + line + "\n";
  EXPECT_EQ(readToEnd(client.fd()), expected);
  auto events = recorder.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "closed");
  EXPECT_EQ(s.clientCount(), 0u);
}

// A connection that sends no first line in time is closed, so that silent
// ones cannot keep the places; one that spoke stays.
TEST_P(LineSocket, ClosesAConnectionThatSaysNothingInTime) {
  auto options = fastOptions();
  options.firstLinePatience = 300ms;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  LineSocketClient talking(path);
  ASSERT_TRUE(talking.send("hello"));
  ASSERT_EQ(recorder.waitFor(2).size(), 2u);
  LineSocketClient silent(path);
  auto events = recorder.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, "closed");
  EXPECT_EQ(events[3].client, events[2].client);
  EXPECT_EQ(readToEnd(silent.fd()), "");
  ASSERT_EQ(recorder.logs().size(), 1u);
  EXPECT_EQ(recorder.logs()[0], "Closed " + events[2].client.description() +
                                    ": it sent no line in time after connecting.");
  s.send(events[0].client, "still here");
  EXPECT_EQ(talking.readLine(5.0), "still here");
}

// Answers waiting for agents that never read share the budget with what
// agents sent: past it the connection holding the most is closed, and an
// agent that reads is answered all along.
TEST_P(LineSocket, AnswersNobodyReadsShareTheBudget) {
  auto options = fastOptions();
  constexpr std::size_t shared = 4 * 1024 * 1024;
  options.sharedBudget = shared;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  LineSocketClient agent(path);
  const auto agentID = recorder.waitFor(1)[0].client;
  std::vector<std::unique_ptr<LineSocketClient>> silent;
  for (int i = 0; i < 4; ++i)
    silent.push_back(std::make_unique<LineSocketClient>(path));
  auto events = recorder.waitFor(5);
  ASSERT_EQ(events.size(), 5u);
  const std::string answer(65536, 'r');
  for (int round = 0; round < 64; ++round) {
    for (std::size_t i = 1; i < events.size(); ++i)
      s.send(events[i].client, answer);
    s.send(agentID, "round " + std::to_string(round));
    ASSERT_EQ(agent.readLine(5.0), "round " + std::to_string(round));
    EXPECT_LE(s.holding().now, shared);
  }
  EXPECT_LE(s.holding().peak, shared);
  // Sixty-four answers of 64 KiB each, 16 MiB for four agents, do not fit.
  auto closed = recorder.waitFor(6);
  ASSERT_GE(closed.size(), 6u);
  for (std::size_t i = 5; i < closed.size(); ++i) {
    EXPECT_EQ(closed[i].kind, "closed");
    EXPECT_NE(closed[i].client, agentID);
  }
  const auto logs = recorder.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].find("would hold more than 4194304 bytes waiting to be handled or written"),
            std::string::npos)
      << logs[0];
}

TEST_P(LineSocket, PausesAcceptingAfterAnAcceptFailure) {
  auto options = fastOptions();
  // Owned by the hook itself: the server's loop may call it after this
  // body's locals are gone.
  auto calls = std::make_shared<std::atomic<int>>(0);
  options.accepting = [calls](int listener) {
    if ((*calls)++ == 0) {
      errno = EMFILE;
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  server(PeerPolicy(std::nullopt, {}), 1 << 20, 30, options).start(path);
  const auto before = std::chrono::steady_clock::now();
  LineSocketClient client(path);
  auto events = recorder.waitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);
}

// A client that sends faster than its lines are handled is read no further
// than the held lines allow; each release lets one more line through.
TEST_P(LineSocket, HandsOnNoMoreLinesThanAreReleased) {
  auto options = fastOptions();
  options.heldLines = 3;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  LineSocketClient client(path);
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(client.send(many + "last"));
  auto events = recorder.waitFor(4);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(recorder.events().size(), 4u);  // opened and three lines
  s.release(events[0].client, events[1].text.size());
  events = recorder.waitFor(5);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(recorder.events().size(), 5u);
  EXPECT_EQ(events[4].text, "line 3");
  // Handled one by one, every line comes through in order.
  for (std::size_t seen = 5; seen < 2002; ++seen) {
    s.release(events[0].client, 7);
    events = recorder.waitFor(seen + 1);
    ASSERT_EQ(events.size(), seen + 1);
    ASSERT_EQ(events[seen].text, seen == 2001 ? "last" : "line " + std::to_string(seen - 1));
  }
  EXPECT_EQ(events.back().text, "last");
  EXPECT_EQ(s.clientCount(), 1u);
}

// Held lines and the line still waiting for its LF share one budget; a
// client over it is closed, and the log says why.
TEST_P(LineSocket, ClosesAClientOverItsBudgetWithALogLine) {
  auto options = fastOptions();
  options.budget = 1000;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  LineSocketClient client(path);
  ASSERT_TRUE(client.send(std::string(600, 'a')));
  auto events = recorder.waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  const std::string partial(300, 'b');
  ASSERT_EQ(::send(client.fd(), partial.data(), partial.size(), MSG_NOSIGNAL), 300);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.clientCount(), 1u);  // 900 bytes: within
  ASSERT_EQ(::send(client.fd(), partial.data(), partial.size(), MSG_NOSIGNAL), 300);
  events = recorder.waitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind, "closed");
  ASSERT_EQ(recorder.logs().size(), 1u);
  EXPECT_EQ(recorder.logs()[0], "Closed " + events[0].client.description() +
                                    ": more than 1000 bytes waiting to be handled.");
}

// Endless lines on many connections add up to no more than the shared
// budget: the connection holding the most is closed each time a read would
// pass it, and an agent sending ordinary lines beside them is still served.
TEST_P(LineSocket, EndlessLinesTogetherStayWithinTheSharedBudget) {
  auto options = fastOptions();
  constexpr std::size_t shared = 4 * 1024 * 1024;
  options.sharedBudget = shared;
  options.heldLines = 1'000'000;  // the agent's lines are released at the end
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  LineSocketClient agent(path);
  ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  const ClientID agentID = recorder.events()[0].client;

  std::vector<std::unique_ptr<LineSocketClient>> flooders;
  for (int i = 0; i < 16; ++i)
    flooders.push_back(std::make_unique<LineSocketClient>(path));
  const std::string chunk(65536, 'x');  // never an LF
  std::vector<bool> open(flooders.size(), true);
  int pings = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::count(open.begin(), open.end(), true) > 0 &&
         std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < flooders.size(); ++i) {
      if (!open[i]) continue;
      const ssize_t n =
          ::send(flooders[i]->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) open[i] = false;
    }
    ASSERT_TRUE(agent.send("ping " + std::to_string(pings++)));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(std::count(open.begin(), open.end(), true), 0) << "an endless line was never cut off";

  const auto held = s.holding();
  EXPECT_LE(held.peak, shared);
  EXPECT_GT(held.peak, shared / 2);
  // The agent is the one left, and every line it sent arrived in order.
  auto events = recorder.waitFor(1 + 16 + 16 + static_cast<std::size_t>(pings));
  int next = 0;
  int closed = 0;
  for (const auto& e : events) {
    if (e.kind == "line") {
      EXPECT_EQ(e.client, agentID);
      EXPECT_EQ(e.text, "ping " + std::to_string(next++));
      s.release(e.client, e.text.size());
    }
    if (e.kind == "closed") {
      EXPECT_NE(e.client, agentID);
      ++closed;
    }
  }
  EXPECT_EQ(next, pings);
  EXPECT_EQ(closed, 16);
  EXPECT_EQ(s.clientCount(), 1u);
  s.send(agentID, "pong");
  EXPECT_EQ(agent.readLine(5.0), "pong");
  const auto logs = recorder.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].find(": the bridge connections together would hold more than 4194304 bytes "
                         "waiting to be handled or written, this one the most ("),
            std::string::npos)
      << logs[0];
}

// The kilobytes a "Vm…:" line of /proc/self/status gives, 0 without it.
std::size_t statusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
  return 0;
}

// The shared budget bounds memory, not only the bytes waiting: a buffer is
// larger than what it holds, one that grows may exist twice, and memory an
// allocator got back may stay resident. Against the real budget, endless
// lines on 16 and 32 connections, and answers to 8 agents that never read,
// raise the process's peak resident size by no more than the budget and a
// small margin, on a quiet machine and with every core busy.
TEST_P(LineSocket, EndlessLinesRaiseThePeakMemoryByAboutTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool addressSanitized = true;
#else
  constexpr bool addressSanitized = false;
#endif
#else
  constexpr bool addressSanitized = false;
#endif
  // The sanitizer keeps freed memory in quarantine, so the peak says
  // nothing of the budget there; the held bytes are checked all the same.
  if (addressSanitized) GTEST_SKIP() << "peak memory is the sanitizer's under AddressSanitizer";
  const LineSocketServer::Options options = fastOptions();
  // The read buffer of each connection, the allocator's own pages and the
  // test's buffers.
  constexpr double marginMiB = 32;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  struct Case {
    const char* name;
    int connections;
    bool reading;  // the connections send endless lines; else they never read
  };
  for (const bool busy : {false, true}) {
    for (const Case& c : {Case{"16 endless lines", 16, true}, Case{"32 endless lines", 32, true},
                          Case{"8 agents that never read", 8, false}}) {
      SCOPED_TRACE(std::string(c.name) + (busy ? ", every core busy" : ", quiet"));
      std::optional<parlorix::testing::CPULoad> load;
      if (busy) load.emplace();
      const std::size_t seen = recorder.events().size();
      std::vector<std::unique_ptr<LineSocketClient>> clients;
      for (int i = 0; i < c.connections; ++i)
        clients.push_back(std::make_unique<LineSocketClient>(path));
      auto events = recorder.waitFor(seen + static_cast<std::size_t>(c.connections));
      ASSERT_EQ(events.size(), seen + static_cast<std::size_t>(c.connections));
      // The peak starts again from what the process holds now.
      if (!(std::ofstream("/proc/self/clear_refs") << "5"))
        GTEST_SKIP() << "the peak resident size cannot be reset here";
      const std::size_t before = statusKiB("VmHWM:");
      const auto until = std::chrono::steady_clock::now() + 60s;
      auto allClosed = [&] {
        return recorder.events().size() >= seen + 2 * static_cast<std::size_t>(c.connections);
      };
      if (c.reading) {
        const std::string chunk(65536, 'x');  // never an LF
        std::vector<bool> open(clients.size(), true);
        while (std::count(open.begin(), open.end(), true) > 0 &&
               std::chrono::steady_clock::now() < until) {
          bool sent = false;
          for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!open[i]) continue;
            const ssize_t n =
                ::send(clients[i]->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent = true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) open[i] = false;
          }
          if (!sent) std::this_thread::sleep_for(100us);
        }
      } else {
        // Answers as the engine makes them, one at a time for each: the
        // strand takes each round before the next is made.
        while (!allClosed() && std::chrono::steady_clock::now() < until) {
          for (std::size_t i = seen; i < seen + clients.size(); ++i)
            s.send(events[i].client, std::string(32768, 'a'));
          (void)s.holding();
        }
      }
      recorder.waitFor(seen + 2 * static_cast<std::size_t>(c.connections));
      ASSERT_TRUE(allClosed()) << "a connection was never closed";
      const double growthMiB = double(statusKiB("VmHWM:") - before) / 1024;
      const double budgetMiB = double(options.sharedBudget) / (1024 * 1024);
      EXPECT_LE(growthMiB, budgetMiB + marginMiB) << "peak growth " << growthMiB << " MiB";
      EXPECT_LE(s.holding().peak, options.sharedBudget);
      std::cout << c.name << (busy ? ", every core busy" : ", quiet") << ": peak growth "
                << growthMiB << " MiB for a budget of " << budgetMiB << " MiB\n";
    }
  }
}

// A helper's round trip to the server, run as a signed program: it connects,
// says "ping" and waits for "pong", many times, and writes the median time
// in milliseconds to the file it is given.
constexpr std::string_view roundTrips = R"(
import socket, sys, time
times = []
for i in range(int(sys.argv[2])):
    start = time.monotonic()
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    s.sendall(b"ping\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    times.append(time.monotonic() - start)
    s.close()
    if data != b"pong\n":
        sys.exit(1)
times.sort()
open(sys.argv[3], "w").write(str(times[len(times) // 2] * 1000))
)";

// A program that connects again and again and reads its refusal.
constexpr std::string_view knocking = R"(
import socket, sys
while True:
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(sys.argv[1])
        while s.recv(4096):
            pass
    except OSError:
        pass
    s.close()
)";

// Two programs padded to 1 GiB and never signed knock in a loop while a
// signed helper connects again and again: each knock is decided from its
// missing manifest, then from the kept verdict, beside the strand, so the
// helper's round trip stays near its idle time (hashing each knocker took
// the strand about 5 s a knock). The log names the refused program and why.
TEST_P(LineSocket, HugeUnsignedProgramsKnockingDelayNobody) {
  std::error_code missing;
  const auto python = fs::canonical("/usr/bin/python3", missing);
  if (missing) GTEST_SKIP() << "no python3 to play the programs";
  const auto key = platform::SigningKey::generate();
  parlorix::testing::SignedHelper honest(python);
  honest.sign(key, std::string(PeerPolicy::helperIdentifier));
  std::ofstream(honest.folder / "trips.py") << roundTrips;
  std::vector<std::unique_ptr<parlorix::testing::SignedHelper>> knockers;
  for (int i = 0; i < 2; ++i) {
    knockers.push_back(std::make_unique<parlorix::testing::SignedHelper>(python));
    fs::resize_file(knockers.back()->executable, std::uintmax_t{1} << 30);
    std::ofstream(knockers.back()->folder / "knock.py") << knocking;
  }
  auto& s = server(PeerPolicy::signed_(key.publicKey().fingerprint(), PeerPolicy::helperIdentifier,
                                       {}, platform::CodeVerifier({key.publicKey()})));
  s.start(path);
  std::atomic<bool> answering = true;
  std::thread responder([&] {
    std::size_t seen = 0;
    while (answering) {
      const auto events = recorder.events();
      for (; seen < events.size(); ++seen)
        if (events[seen].kind == "line") s.send(events[seen].client, "pong");
      std::this_thread::sleep_for(200us);
    }
  });
  auto medianTrip = [&] {
    const auto result = honest.folder / "median";
    fs::remove(result);
    honest.start({(honest.folder / "trips.py").string(), path, "30", result.string()});
    int status = 0;
    ::waitpid(honest.pid, &status, 0);
    honest.pid = 0;
    double ms = -1;
    std::ifstream(result) >> ms;
    return ms;
  };
  const double idle = medianTrip();
  ASSERT_GT(idle, 0) << "the signed helper was not answered";
  for (auto& knocker : knockers)
    knocker->start({(knocker->folder / "knock.py").string(), path});
  auto refusedBoth = [&] {
    const auto logs = recorder.logs();
    return std::all_of(knockers.begin(), knockers.end(), [&](const auto& knocker) {
      return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
        return line.starts_with("Refused the helper " + knocker->executable.string() +
                                " (process ") &&
               line.ends_with("): it has no signature manifest beside its program.");
      });
    });
  };
  EXPECT_TRUE(eventually(refusedBoth));
  const double busy = medianTrip();
  for (auto& knocker : knockers)
    knocker->stop();
  answering = false;
  responder.join();
  ASSERT_GT(busy, 0) << "the signed helper was not answered beside the knocking";
  // A generous bound for a loaded machine: one hashed knock alone took
  // seconds. The ratio is what a quiet machine shows (about 1).
  EXPECT_LT(busy, 1000) << "idle " << idle << " ms";
  std::cout << "round trip idle " << idle << " ms, beside two knocking 1 GiB programs " << busy
            << " ms (" << busy / idle << "x)\n";
}

// The end of a client's input stops the reading only: what it sent arrives,
// answers still reach it, and it is closed when the owner says so.
TEST_P(LineSocket, TheEndOfInputLeavesTheClientOpenForAnswers) {
  ends = true;
  auto& s = server();
  s.start(path);
  LineSocketClient client(path);
  ASSERT_TRUE(client.send("one\ntwo"));
  ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
  auto events = recorder.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].text, "one");
  EXPECT_EQ(events[2].text, "two");
  EXPECT_EQ(events[3].kind, "ended");
  s.send(events[0].client, "answer");
  EXPECT_EQ(client.readLine(5.0), "answer");
  EXPECT_EQ(s.clientCount(), 1u);
  s.close(events[0].client);
  events = recorder.waitFor(5);
  EXPECT_EQ(events[4].kind, "closed");
  EXPECT_FALSE(client.readLine(5.0));

  // A peer that closed both sides can receive nothing: it is dropped.
  {
    LineSocketClient gone(path);
    ASSERT_TRUE(gone.send("three"));
    recorder.waitFor(7);
    gone.close();
  }
  events = recorder.waitFor(8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[6].text, "three");
  EXPECT_EQ(events[7].kind, "closed");
}

// Past the most connections a new one is refused at once, told why, with a
// log line; the ones open are served as before, and room comes back when one
// closes.
TEST_P(LineSocket, RefusesConnectionsPastTheMost) {
  auto options = fastOptions();
  options.maxClients = 1;
  auto& s = server(PeerPolicy(std::nullopt, {}), 268'435'456, 30, options);
  s.start(path);
  auto first = std::make_unique<LineSocketClient>(path);
  recorder.waitFor(1);
  LineSocketClient second(path);
  auto refused = second.readLine(5.0);
  ASSERT_TRUE(refused);
  auto message = Handshake::parse(*refused);
  ASSERT_TRUE(message);
  auto* why = std::get_if<Handshake::Refused>(&*message);
  ASSERT_TRUE(why) << *refused;
  EXPECT_EQ(why->error, "Parlorix is already serving 1 connections, the most it takes at once.");
  EXPECT_FALSE(second.readLine(5.0));  // end of input
  EXPECT_EQ(s.clientCount(), 1u);
  ASSERT_EQ(recorder.logs().size(), 1u);
  EXPECT_EQ(recorder.logs()[0],
            "Refused a bridge connection: 1 are open already, the most there may be.");
  first->close();
  recorder.waitFor(2);
  LineSocketClient third(path);
  ASSERT_TRUE(third.send("hello"));
  auto events = recorder.waitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].text, "hello");
}

// The helper waits for the engine's answer on one thread while another sends
// its requests: the engine taking each request must not wake the waiting
// thread, which would sleep again at once (a wake and a switch per call).
INSTANTIATE_TEST_SUITE_P(Placement, LineSocket, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pooled" : "OnServer";
                         });

TEST(LineSocketClientWait, IsNotWokenByThePeerReadingWhatWasSentBesideIt) {
  std::string pattern = "/tmp/sock-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern.data());
  const std::string path = (folder / "engine.sock").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = LineSocketServer::address(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  LineSocketClient client(path);
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  std::promise<long> waited;
  std::promise<void> waiting;
  std::thread reader([&] {
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    waiting.set_value();
    auto answer = client.readLine(std::nullopt);
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    waited.set_value(answer == "answer" ? after.ru_nvcsw - before.ru_nvcsw : -1);
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(20ms);
  // Each request is taken by the peer before the next is sent, as the
  // engine does while the helper waits.
  constexpr int requests = 1000;
  char byte[6];
  for (int i = 0; i < requests; ++i) {
    ASSERT_TRUE(client.send("ping"));
    std::size_t got = 0;
    while (got < 5) {
      ssize_t n = ::read(peer, byte + got, 5 - got);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
  }
  ASSERT_EQ(::send(peer, "answer\n", 7, MSG_NOSIGNAL), 7);
  auto switches = waited.get_future().get();
  reader.join();
  ::close(peer);
  ::close(listener);
  fs::remove_all(folder);
  // Asleep through all the requests and woken for the answer; a reader woken
  // at every request taken switched a few hundred times here.
  EXPECT_GE(switches, 0);
  EXPECT_LT(switches, 20);
}
