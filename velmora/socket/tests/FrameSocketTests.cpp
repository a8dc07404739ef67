/*
 * Tests the frame socket (reassembly, sending, closing, dialing) and then the noise socket on top
 * of it (nonces, cancellation, undecryptable frames). Fixture connects a FrameSocket to an
 * in-memory websocket; NoiseFixture adds two fixed keys and plays the encrypted peer by hand. On
 * the wire a frame is a three-byte big-endian length followed by its body. Reading and writing go
 * on in background coroutines, so tests call yieldTurns before checking their effects.
 */
#include "velmora/socket/FrameSocket.hpp"

#include <gtest/gtest.h>

#include "velmora/socket/BeastWebSocket.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/socket/tests/MemoryWebSocket.hpp"

#include <boost/asio/detached.hpp>

// Fatal assertions cannot return from a coroutine.
#define CO_ASSERT_EQ(a, b)        \
  do {                            \
    EXPECT_EQ(a, b);              \
    if (!((a) == (b))) co_return; \
  } while (0)

namespace velmora::socket {

// Reaches the private write counter as a friend of NoiseSocket. It has to stay outside the
// anonymous namespace below, or it would be a different type from the one the friend declaration
// names.
struct NoiseSocketTestAccess {
  static void setWriteCounter(NoiseSocket& ns, std::uint32_t value) { ns.writeCounter_ = value; }
};

namespace {

using namespace testing;
using asio::awaitable;
using asio::use_awaitable;

struct Fixture {
  explicit Fixture(const asio::any_io_executor& executor)
      : log(std::make_shared<RecordingLogger>()),
        dialer(std::make_shared<MemoryDialer>()),
        fs(std::make_shared<FrameSocket>(executor, log)) {
    auto [client, server] = makeConnPair(executor);
    conn = client;
    peer = server;
    dialer->conn = conn;
    fs->URL = std::string(URL);
    fs->HTTPClient = dialer;
    // With no buffer, a frame stays with its sender until a test receives it.
    fs->Frames = std::make_shared<FrameChannel>(executor, 0);
    fs->Header.assign(WAConnHeader.begin(), WAConnHeader.end());
  }

  awaitable<Bytes> nextFrame() {
    auto [ec, frame] = co_await fs->Frames->async_receive(asio::as_tuple(use_awaitable));
    // A queue that closes early becomes an exception, so a test cannot mistake it for an empty
    // frame.
    if (ec) throw Error("frame queue closed");
    co_return frame;
  }

  // Declared before fs, whose initializer reads it.
  std::shared_ptr<RecordingLogger> log;
  std::shared_ptr<MemoryDialer> dialer;
  std::shared_ptr<FrameSocket> fs;
  std::shared_ptr<MemoryConn> conn;
  std::shared_ptr<MemoryConn> peer;
};

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(FrameSocket, ReassemblesFramesAcrossMessages) {
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    std::vector<Bytes> frames;
    // A warning is due when a message ends after one or two of the three length bytes. A message
    // that ends inside a body causes none.
    std::size_t partialHeaderWarnings;
  };
  // In the fourth case the length 5 is met by a, bc and de; the three zeros left over are a
  // complete frame of length 0, which must be delivered as well. In the last case the first
  // message leaves one length byte behind and the second supplies the other two.
  const std::vector<Case> cases = {
      {"two frames in one message",
       {{0, 0, 2, 'a', 'b', 0, 0, 1, 'c'}},
       {text("ab"), text("c")},
       0},
      {"length split after one byte", {{0}, {0, 2, 'a', 'b'}}, {text("ab")}, 1},
      {"length split after two bytes", {{0, 0}, {2, 'a', 'b'}}, {text("ab")}, 1},
      {"frame over three messages, then an empty frame",
       {{0, 0, 5, 'a'}, {'b', 'c'}, {'d', 'e', 0, 0, 0}},
       {text("abcde"), Bytes{}},
       0},
      {"next frame starts where one ends",
       {{0, 0, 3, 'a'}, {'b', 'c', 0, 0, 2, 'x'}, {'y'}},
       {text("abc"), text("xy")},
       0},
      {"length bytes of the next frame split",
       {{0, 0, 1, 'a', 0}, {0, 1}, {'b'}},
       {text("a"), text("b")},
       1},
  };
  for (const auto& c : cases) {
    runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
      Fixture f(executor);
      co_await f.fs->Connect(Context());
      for (const auto& message : c.messages)
        f.conn->deliver(message);
      for (const auto& expected : c.frames) {
        Bytes frame = co_await f.nextFrame();
        EXPECT_EQ(frame, expected) << c.name;
      }
      // Gives a surplus frame time to turn up before the queue is checked for being empty.
      co_await yieldTurns();
      EXPECT_FALSE(f.fs->Frames->try_receive([&](boost::system::error_code, Bytes) {})) << c.name;
      EXPECT_EQ(f.log->count("Received partial header (report if this happens often)"),
                c.partialHeaderWarnings)
          << c.name;
      f.fs->Close(1000);
    });
  }
}

// Builds the byte stream a peer would send. A frame of 260 bytes gets the length bytes 0, 1, 4.
Bytes streamOf(const std::vector<Bytes>& frames) {
  Bytes stream;
  for (const auto& frame : frames) {
    stream.push_back(static_cast<std::uint8_t>(frame.size() >> 16));
    stream.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
    stream.push_back(static_cast<std::uint8_t>(frame.size()));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// Delivers the stream cut at the given offsets and checks that exactly the
// original frames come out.
void expectFramesAfterCuts(const std::vector<Bytes>& frames, std::vector<std::size_t> cuts) {
  const Bytes stream = streamOf(frames);
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    co_await f.fs->Connect(Context());
    // The end of the stream serves as the last cut, so the tail is delivered too.
    cuts.push_back(stream.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      // A cut at 0, at the end or at the same place twice adds no bytes and is skipped, so no
      // empty message is delivered.
      if (cut > from) f.conn->deliver(Bytes(stream.begin() + from, stream.begin() + cut));
      from = std::max(from, cut);
    }
    for (const auto& expected : frames) {
      Bytes frame = co_await f.nextFrame();
      EXPECT_EQ(frame, expected) << "cut at " << cuts[0];
    }
    co_await yieldTurns();
    EXPECT_FALSE(f.fs->Frames->try_receive([&](boost::system::error_code, Bytes) {}));
    f.fs->Close(1000);
  });
}

TEST(FrameSocket, ReassemblesTheStreamCutAtEveryByte) {
  // At 260 bytes the length needs its middle byte, which the short frames leave at zero. The
  // factor 13 is odd, so the first 256 bytes all differ and a lost or swapped byte shows.
  Bytes big(260);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i * 13);
  const std::vector<Bytes> frames = {text("ab"), Bytes{}, big, text("c"), text("defgh")};
  const std::size_t length = streamOf(frames).size();
  // The stream is 283 bytes long: 15 for five lengths and 268 for the bodies. Cuts at 0 and 283
  // leave it whole.
  for (std::size_t cut = 0; cut <= length; ++cut)
    expectFramesAfterCuts(frames, {cut});

  const std::vector<Bytes> small = {text("ab"), Bytes{}, text("c"), text("de")};
  const std::size_t smallLength = streamOf(small).size();
  // Two cuts split it into three messages, so a length can arrive one byte at a time. The 17-byte
  // stream gives 120 pairs.
  for (std::size_t a = 1; a < smallLength; ++a)
    for (std::size_t b = a + 1; b < smallLength; ++b)
      expectFramesAfterCuts(small, {a, b});
}

TEST(FrameSocket, SkipsTextMessages) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    co_await f.fs->Connect(Context());
    // The text message must be logged and dropped without disturbing the binary frame that
    // follows.
    f.conn->deliver(text("hello"), MessageText);
    f.conn->deliver({0, 0, 1, 'z'});
    EXPECT_EQ(co_await f.nextFrame(), text("z"));
    EXPECT_EQ(f.log->count("Got unexpected websocket message type 1"), 1u);
    f.fs->Close(1000);
  });
}

TEST(FrameSocket, SendsHeaderOnceAndRefusesOversizeFrames) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    std::exception_ptr failure;
    try {
      // Sending before Connect has to fail as on a closed socket.
      co_await f.fs->SendFrame(text("early"));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, ErrSocketClosed));

    co_await f.fs->Connect(Context());
    EXPECT_EQ(f.dialer->dialedReadLimit, 16777216u);
    co_await f.fs->SendFrame(text("hi"));
    co_await f.fs->SendFrame(text("yo"));
    CO_ASSERT_EQ(f.conn->written.size(), 2u);
    // The four header bytes come ahead of the first frame, in the same message; the second frame
    // goes out without them.
    EXPECT_EQ(f.conn->written[0], (Bytes{0x57, 0x41, 0x06, 0x03, 0, 0, 2, 'h', 'i'}));
    EXPECT_EQ(f.conn->written[1], (Bytes{0, 0, 2, 'y', 'o'}));

    // 16777215 is 2^24 - 1, the largest length three bytes can hold. With its prefix the message
    // is 16777218 bytes long and begins with 0xff.
    co_await f.fs->SendFrame(Bytes(16777215, 1));
    CO_ASSERT_EQ(f.conn->written.size(), 3u);
    EXPECT_EQ(f.conn->written[2].size(), 16777218u);
    EXPECT_EQ(f.conn->written[2][0], 0xff);

    failure = nullptr;
    try {
      co_await f.fs->SendFrame(Bytes(16777216, 1));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, ErrFrameTooLarge));
    EXPECT_EQ(errorText(failure), "frame too large (got 16777216 bytes, max 16777216 bytes)");
    // The refused frame must leave nothing behind, so the count stays at three.
    EXPECT_EQ(f.conn->written.size(), 3u);
    f.fs->Close(1000);
  });
}

TEST(FrameSocket, ReportsEachCloseOnceWithItsSide) {
  struct Case {
    const char* name;
    int code;
    bool peerDrops;
    bool remote;
  };
  // Code 0 drops the connection without a close handshake and is reported as remote, just like a
  // peer that goes away. Code 1000 is reported as local.
  for (const Case c : {Case{"forced", 0, false, true}, Case{"normal", 1000, false, false},
                       Case{"peer dropped", 0, true, true}}) {
    runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
      Fixture f(executor);
      std::vector<bool> reports;
      f.fs->SetOnDisconnect([&](const Context&, bool remote) { reports.push_back(remote); });
      co_await f.fs->Connect(Context());
      EXPECT_TRUE(f.fs->IsConnected());
      std::exception_ptr failure;
      try {
        // A second Connect on an open socket must fail and leave the connection working for the
        // rest of the case.
        co_await f.fs->Connect(Context());
      } catch (...) {
        failure = std::current_exception();
      }
      EXPECT_TRUE(isError(failure, ErrSocketAlreadyOpen)) << c.name;

      if (c.peerDrops) {
        f.peer->shutBoth();
      } else {
        f.fs->Close(c.code);
        // Neither this repeat nor the Close after the yield may add a second report.
        f.fs->Close(c.code);
      }
      co_await yieldTurns();
      f.fs->Close(1000);
      co_await yieldTurns();
      EXPECT_FALSE(f.fs->IsConnected()) << c.name;
      EXPECT_EQ(reports, std::vector<bool>{c.remote}) << c.name;
      EXPECT_TRUE(f.fs->context().cancelled()) << c.name;
      // Only a close with a code sends one, so the other cases have none to compare.
      if (c.code > 0) {
        EXPECT_EQ(f.conn->closeCode, c.code) << c.name;
      }
      if (!c.peerDrops && c.code == 0) {
        EXPECT_TRUE(f.conn->forced) << c.name;
      }
      // Closing is not a read failure worth an error line.
      EXPECT_EQ(f.log->count("Error reading from websocket: websocket closed"),
                c.peerDrops ? 1u : 0u)
          << c.name;
    });
  }
}

TEST(FrameSocket, FailedDialKeepsBothCausesAndClosesQuietly) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    int reports = 0;
    f.fs->SetOnDisconnect([&](const Context&, bool) { ++reports; });
    const Error upgrade("bad handshake");
    // The status travels inside the wrapped error: it is missing from the text checked below, yet
    // asError still has to find it.
    f.dialer->failure = std::make_exception_ptr(ErrWithStatusCode(upgrade, 429));
    std::exception_ptr failure;
    try {
      co_await f.fs->Connect(Context());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(errorText(failure), "failed to dial whatsapp web websocket: bad handshake");
    EXPECT_TRUE(isError(failure, ErrDialFailed));
    EXPECT_TRUE(isError(failure, upgrade));
    auto status = asError<ErrWithStatusCode>(failure);
    // Leaves by hand, because the dereference below needs a value and a fatal assertion cannot
    // return from a coroutine.
    if (!status) {
      ADD_FAILURE();
      co_return;
    }
    EXPECT_EQ(status->StatusCode, 429);
    EXPECT_TRUE(f.fs->context().cancelled());
    // No connection was ever opened, so closing now must not call the disconnect handler.
    f.fs->Close(0);
    co_await yieldTurns();
    EXPECT_EQ(reports, 0);
  });
}

TEST(FrameSocket, CloseDuringDialClosesTheNewConnection) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    // The gate keeps the dial pending until the test sends to it.
    f.dialer->hold = std::make_shared<MemoryConn::Gate>(executor, 1);
    std::vector<bool> reports;
    f.fs->SetOnDisconnect([&](const Context&, bool remote) { reports.push_back(remote); });
    bool connected = false;
    // Kept in a named variable because the coroutine reaches its captures through the closure,
    // which has to outlive it.
    auto connect = [&]() -> awaitable<void> {
      co_await f.fs->Connect(Context());
      connected = true;
    };
    asio::co_spawn(executor, connect(), asio::detached);
    co_await yieldTurns();
    // Nothing is open yet, so no report is expected at this point. The code must be remembered:
    // once the dial finishes, the new connection is closed with 1000 and reported once as local,
    // while Connect itself returns without an error.
    f.fs->Close(1000);
    co_await yieldTurns();
    EXPECT_TRUE(reports.empty());
    f.dialer->hold->try_send(boost::system::error_code{});
    co_await yieldTurns();
    EXPECT_TRUE(connected);
    EXPECT_FALSE(f.fs->IsConnected());
    EXPECT_EQ(f.conn->closeCode, 1000);
    EXPECT_EQ(reports, std::vector<bool>{false});
  });
}

TEST(FrameSocket, RealDialerRefusesNonWebsocketURLs) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Fixture f(executor);
    // Replaces the in-memory dialer, so the error comes from the real URL check, with the prefix
    // that Connect adds.
    f.fs->HTTPClient = std::make_shared<BeastWebSocketDialer>(executor);
    f.fs->URL = "https://web.example/ws/chat";
    std::exception_ptr failure;
    try {
      co_await f.fs->Connect(Context());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(errorText(failure),
              "failed to dial whatsapp web websocket: unsupported websocket URL "
              "\"https://web.example/ws/chat\"");
  });
}

// Transport over a frame socket with fixed keys, the peer sealing and opening
// by hand.
struct NoiseFixture : Fixture {
  explicit NoiseFixture(const asio::any_io_executor& executor) : Fixture(executor) {
    // Without a header every written message starts with its length, so openedByPeer can skip a
    // fixed three bytes.
    fs->Header.clear();
  }

  // Apart from the constructor, which cannot await Connect. The handlers capture this, so the
  // fixture must stay in place while the socket can still call them.
  awaitable<void> start() {
    co_await fs->Connect(Context());
    ns = newNoiseSocket(
        fs, util::gcmutil::Prepare(writeKey), util::gcmutil::Prepare(readKey),
        [this](Context, Bytes plaintext) -> awaitable<void> {
          received.push_back(std::move(plaintext));
          co_return;
        },
        [this](const Context&, std::shared_ptr<NoiseSocket>, bool remote) {
          disconnects.push_back(remote);
        });
  }

  // What the peer would send: a frame sealed with the client's read key.
  Bytes sealedByPeer(std::uint32_t counter, std::string_view plaintext) {
    Bytes sealed = util::gcmutil::Prepare(readKey).Seal(generateIV(counter), text(plaintext), {});
    Bytes frame(3 + sealed.size());
    // Only the lowest length byte is filled in, so a sealed frame may have at most 255 bytes. The
    // 16-byte tag leaves 239 for the plaintext.
    frame[2] = static_cast<std::uint8_t>(sealed.size());
    std::copy(sealed.begin(), sealed.end(), frame.begin() + 3);
    return frame;
  }

  // Opens what the client wrote, one websocket message per frame.
  std::string openedByPeer(std::size_t index, std::uint32_t counter) {
    // at() throws if the client has written fewer messages than the test expects.
    const Bytes& message = conn->written.at(index);
    Bytes body(message.begin() + 3, message.end());
    Bytes plain = util::gcmutil::Prepare(writeKey).Open(generateIV(counter), body, {});
    return std::string(plain.begin(), plain.end());
  }

  // The keys differ, so mixing up the two directions would make decryption fail.
  Bytes writeKey = Bytes(32, 0x11);
  Bytes readKey = Bytes(32, 0x22);
  std::shared_ptr<NoiseSocket> ns;
  std::vector<Bytes> received;
  std::vector<bool> disconnects;
};

TEST(NoiseSocket, DropsUndecryptableFrameAndKeepsCountersInStep) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    NoiseFixture f(executor);
    co_await f.start();
    Bytes tampered = f.sealedByPeer(1, "second");
    // Flips one bit in the last byte, which is enough for authentication to fail.
    tampered.back() ^= 0x80;
    f.conn->deliver(f.sealedByPeer(0, "first"));
    f.conn->deliver(tampered);
    // Sealed with counter 2, this frame opens only if the rejected one also moved the read counter
    // on.
    f.conn->deliver(f.sealedByPeer(2, "third"));
    co_await yieldTurns(50);
    EXPECT_EQ(f.received, (std::vector<Bytes>{text("first"), text("third")}));
    EXPECT_EQ(f.log->count("Failed to decrypt frame: cipher: message authentication failed"), 1u);
    EXPECT_TRUE(f.ns->IsConnected());

    co_await f.ns->SendFrame(Context(), text("one"));
    co_await f.ns->SendFrame(Context(), text("two"));
    EXPECT_EQ(f.openedByPeer(0, 0), "one");
    EXPECT_EQ(f.openedByPeer(1, 1), "two");
    // Three length bytes, three for the text and a 16-byte tag.
    EXPECT_EQ(f.conn->written[0].size(), 3u + 3u + 16u);

    f.ns->Stop(true);
    // The second Stop must do nothing. No disconnect is expected either, since Stop removes the
    // handler before it closes.
    f.ns->Stop(true);
    co_await yieldTurns();
    EXPECT_EQ(f.conn->closeCode, 1000);
    EXPECT_TRUE(f.disconnects.empty());
  });
}

TEST(NoiseSocket, SendWhoseContextEndsReturnsItsErrorAndUsesUpTheCounter) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    NoiseFixture f(executor);
    co_await f.start();
    // Holds the write open, so SendFrame is still waiting when its context is cancelled.
    f.conn->holdWrites = true;
    auto [ctx, cancel] = Context().withCancel();
    std::exception_ptr failure;
    bool finished = false;
    // clang 14 cannot capture a structured binding in a lambda.
    const Context& sendContext = ctx;
    auto send = [&]() -> awaitable<void> {
      try {
        co_await f.ns->SendFrame(sendContext, text("slow"));
      } catch (...) {
        failure = std::current_exception();
      }
      finished = true;
    };
    asio::co_spawn(executor, send(), asio::detached);
    co_await yieldTurns();
    EXPECT_FALSE(finished);
    cancel();
    co_await yieldTurns();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(isError(failure, ErrCanceled));

    // A context that is already done sends nothing.
    failure = nullptr;
    try {
      // Fails at the context check ahead of sealing, so it takes no nonce. That is why "next" is
      // opened with counter 1 below.
      co_await f.ns->SendFrame(ctx, text("never"));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, ErrCanceled));

    f.conn->holdWrites = false;
    // Lets the held write finish. The cancelled send had already sealed its frame, so "slow" still
    // goes out with counter 0.
    f.conn->gate.try_send(boost::system::error_code{});
    co_await f.ns->SendFrame(Context(), text("next"));
    CO_ASSERT_EQ(f.conn->written.size(), 2u);
    EXPECT_EQ(f.openedByPeer(0, 0), "slow");
    EXPECT_EQ(f.openedByPeer(1, 1), "next");

    // Stop was not called here, so the loss of the peer must reach the handler, marked as remote.
    f.peer->shutBoth();
    co_await yieldTurns();
    EXPECT_EQ(f.disconnects, std::vector<bool>{true});
  });
}

TEST(NoiseSocket, RefusesToSendOnceTheWriteCounterIsSpent) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    NoiseFixture f(executor);
    co_await f.start();
    // Jumps to the last usable counter instead of sending 2^32 frames. One send succeeds, the
    // counter wraps to 0 and the next send must be refused.
    NoiseSocketTestAccess::setWriteCounter(*f.ns, 0xffffffff);
    co_await f.ns->SendFrame(Context(), text("last"));
    std::exception_ptr failure;
    try {
      co_await f.ns->SendFrame(Context(), text("would reuse nonce 0"));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isError(failure, ErrNonceSpent));
    // One message shows that the refused frame never reached the websocket.
    CO_ASSERT_EQ(f.conn->written.size(), 1u);
    EXPECT_EQ(f.openedByPeer(0, 0xffffffff), "last");
    f.ns->Stop(true);
  });
}

TEST(NoiseSocket, NonceIsCounterBigEndianAfterEightZeros) {
  EXPECT_EQ(generateIV(0), (std::array<std::uint8_t, 12>{}));
  // Four different bytes reveal a wrong byte order, which 0 and 0xffffffff cannot.
  EXPECT_EQ(generateIV(0x01020304),
            (std::array<std::uint8_t, 12>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(generateIV(0xffffffff),
            (std::array<std::uint8_t, 12>{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
}

}  // namespace
}  // namespace velmora::socket
