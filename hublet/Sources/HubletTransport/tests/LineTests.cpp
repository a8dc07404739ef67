/*
 * Tests line splitting, the UTF-8 text helpers and LineConnection. The connection tests use a
 * socket pair: one end belongs to the connection, the other is played by the test. No thread runs
 * the context, so its queued work happens only inside settle, and each test controls when that is.
 */
#include "HubletTransport/LineBuffer.hpp"
#include "HubletTransport/LineConnection.hpp"
#include "HubletTransport/Text.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace hublet {
namespace {

namespace asio = boost::asio;

TEST(LineBufferTest, SplitsOnLineFeedsOnly) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool overflowed;
  };
  // Each row runs against a limit of 4 bytes, not counting the line feed. Empty lines are dropped,
  // a carriage return stays, and text after the last line feed, such as "f", is held back. Lines
  // after an overlong one are not delivered.
  const Case cases[] = {
      {{"a\n\nb\n"}, {"a", "b"}, false},
      {{"a\r\n"}, {"a\r"}, false},
      {{"ab", "c", "d\nf"}, {"abcd"}, false},
      {{"\xFFz\n"}, {"\xEF\xBF\xBDz"}, false},
      {{"1234\n"}, {"1234"}, false},           // exactly the limit
      {{"ok\n12345\nlater\n"}, {"ok"}, true},  // one past it
      {{"123", "45"}, {}, true},               // unfinished and already too long
  };
  for (const auto& c : cases) {
    LineBuffer buffer(4);
    std::vector<std::string> lines;
    bool overflowed = false;
    for (const auto& chunk : c.chunks) {
      auto result = buffer.append(chunk);
      lines.insert(lines.end(), result.lines.begin(), result.lines.end());
      overflowed = overflowed || result.overflowed;
    }
    EXPECT_EQ(lines, c.lines) << c.chunks[0];
    EXPECT_EQ(overflowed, c.overflowed) << c.chunks[0];
  }
}

TEST(TextTest, PrefixesNeverCutACharacter) {
  EXPECT_EQ(prefixCharacters("a\xC3\xA9\xE2\x80\x94z", 3), "a\xC3\xA9\xE2\x80\x94");
  EXPECT_EQ(prefixCharacters("ab", 5), "ab");
  EXPECT_TRUE(isBlank(" \t\r\xE2\x80\xA8"));
  EXPECT_FALSE(isBlank(" x"));
}

// Fixture that gives fds[0] to the connection under test, keeps fds[1] as its peer, and records
// the lines and ends reported to the handlers.
struct Pair : ::testing::Test {
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    if (fds[1] >= 0) ::close(fds[1]);
  }

  std::shared_ptr<LineConnection> connect(std::int64_t maxLine, std::int64_t maxQueued) {
    auto connection = LineConnection::make(
        fds[0], "t", asio::make_strand(context.get_executor()), maxLine, maxQueued,
        [this](std::string line) {
          lines.push_back(line);
          // Closes from inside the handler, while later lines of the same read may still be
          // waiting.
          if (line == "close") connection_->close();
        },
        [this](LineConnection::End end) { ends.push_back(end); });
    connection_ = connection;
    return connection;
  }
  void peerWrites(const std::string& bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  std::string peerReads() {
    char buffer[256];
    // MSG_DONTWAIT makes an empty socket give "" rather than block the test's only thread.
    ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, n) : "";
  }
  void settle() {
    // poll leaves the context stopped once it runs out of work, and a stopped context runs nothing
    // until restarted.
    context.restart();
    context.poll();
  }

  asio::io_context context;
  int fds[2];
  std::vector<std::string> lines;
  std::vector<LineConnection::End> ends;
  std::shared_ptr<LineConnection> connection_;
};

TEST_F(Pair, DeliversLinesOnlyAfterStartAndEndsAtEndOfFile) {
  auto connection = connect(100, 1000);
  peerWrites("one\ntwo\n");
  settle();
  EXPECT_TRUE(lines.empty());
  connection->start();
  settle();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  connection->write("x");
  connection->write("y\n");
  // No settle comes in between, so write has to reach the socket during the call.
  EXPECT_EQ(peerReads(), "x\ny\n");
  ::shutdown(fds[1], SHUT_WR);
  settle();
  EXPECT_EQ(ends, std::vector{LineConnection::End::endOfFile});
  connection->write("after");
  connection->close();
  EXPECT_EQ(peerReads(), "");
  // Closing after the end of file must not report a second end.
  EXPECT_EQ(ends.size(), 1u);
}

TEST_F(Pair, AnOverlongLineEndsTheConnectionAfterTheLinesBeforeIt) {
  auto connection = connect(4, 1000);
  connection->start();
  peerWrites("ok\n12345\nmore\n");
  settle();
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_EQ(ends, std::vector{LineConnection::End::lineTooLong});
}

TEST_F(Pair, ClosingFromALineHandlerStopsDelivery) {
  auto connection = connect(100, 1000);
  connection->start();
  peerWrites("a\nclose\nb\n");
  settle();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "close"}));
  EXPECT_EQ(ends, std::vector{LineConnection::End::closedHere});
}

TEST_F(Pair, APeerThatDoesNotReadIsDropped) {
  int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto connection = connect(100, 100000);
  connection->start();
  std::string chunk(9999, 'x');  // 10,000 bytes with its line feed
  for (int i = 0; i < 10; ++i)
    connection->write(chunk);  // exactly the limit at most
  settle();
  EXPECT_TRUE(ends.empty());
  // The context does not run here, so the end must be reported from within write. The peer never
  // reads, and 100 more chunks would bring 1,000,000 bytes against a limit of 100,000.
  for (int i = 0; i < 100 && ends.empty(); ++i)
    connection->write(chunk);
  EXPECT_EQ(ends, std::vector{LineConnection::End::notReading});
}

TEST_F(Pair, AWriteToAClosedPeerFails) {
  auto connection = connect(100, 1000);
  ::close(fds[1]);
  // Keeps TearDown from closing the same descriptor number twice.
  fds[1] = -1;
  connection->write("x");
  EXPECT_EQ(ends, std::vector{LineConnection::End::writeFailed});
}

}  // namespace
}  // namespace hublet
