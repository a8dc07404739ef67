#include "ParlorixPlatform/xpc/FramedStream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#include <variant>

namespace parlorix::platform::xpc {
namespace {

namespace asio = boost::asio;

// The most memory this process has held at once, in kilobytes.
long peakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One stream over a socket pair; the test plays the peer on the raw other end.
struct Pair {
  asio::io_context io;
  std::shared_ptr<FramedStream> stream;
  FramedStream::Socket peer{io};

  explicit Pair(std::size_t limit = maxFrameSize) {
    FramedStream::Socket ours(io);
    asio::local::connect_pair(ours, peer);
    stream = FramedStream::make(std::move(ours), limit);
  }

  void write(const Bytes& bytes) {
    ASSERT_EQ(::write(peer.native_handle(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // The message read, nothing at a clean end, or the text of what was thrown.
  using Outcome = std::variant<std::optional<ServiceMessage>, std::string>;
  Outcome read() {
    auto future = asio::co_spawn(io, stream->read(), asio::use_future);
    io.restart();
    io.run();
    try {
      return future.get();
    } catch (const FrameError& error) {
      return "frame: " + error.description();
    } catch (const boost::system::system_error& error) {
      return "system: " + error.code().message();
    }
  }
};

TEST(FramedStream, ReadsFramesLargerThanOneReadInOrder) {
  Pair pair;
  ServiceMessage big{ServiceMessage::Kind::event, 0, "", Bytes(3 * 1024 * 1024 + 7, 'x')};
  big.payload.back() = 'y';
  ServiceMessage small{ServiceMessage::Kind::reply, 9, "", Bytes{'{', '}'}};
  // The socket buffer is far smaller than the big frame, so the peer writes
  // while the stream reads.
  std::thread writer([&] {
    pair.write(encodeFrame(big));
    pair.write(encodeFrame(small));
  });
  auto first = pair.read();
  auto second = pair.read();
  writer.join();
  ASSERT_TRUE(std::holds_alternative<std::optional<ServiceMessage>>(first));
  EXPECT_EQ(std::get<0>(first), big);
  ASSERT_TRUE(std::holds_alternative<std::optional<ServiceMessage>>(second));
  EXPECT_EQ(std::get<0>(second), small);
}

TEST(FramedStream, APeerThatGoesAwayMidFrameIsAnErrorNotAMessage) {
  struct Case {
    const char* name;
    Bytes sent;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"inside the header", {0x00, 0x00}, "system: End of file"},
      // About 200 MB announced, then a few bytes of a call and the end.
      {"inside a large body",
       {0x0c, 0x00, 0x00, 0x00, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "system: End of file"},
      {"between frames", {}, ""},
  };
  const long peakBefore = peakKilobytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    if (!c.sent.empty()) pair.write(c.sent);
    pair.peer.close();
    auto outcome = pair.read();
    if (c.expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::optional<ServiceMessage>>(outcome));
      EXPECT_EQ(std::get<0>(outcome), std::nullopt);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
      EXPECT_EQ(std::get<1>(outcome), c.expected);
    }
  }
  // What was announced but never sent was never held.
  EXPECT_LT(peakKilobytes() - peakBefore, 64 * 1024);
}

TEST(FramedStream, RefusesALengthBeyondItsLimitBeforeReadingTheBody) {
  Pair pair(64);
  pair.write({0x00, 0x00, 0x00, 0x41});
  EXPECT_EQ(std::get<1>(pair.read()),
            "frame: a frame of 65 bytes is larger than the 64 bytes allowed");
}

}  // namespace
}  // namespace parlorix::platform::xpc
