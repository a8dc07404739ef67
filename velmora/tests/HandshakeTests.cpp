/*
 * Runs the client handshake against a scripted server over an in-memory websocket and checks the
 * channel or the error that comes out. Connection holds the client side: it builds the setup,
 * connects the frame socket, starts FakeServer::run on the peer end and then awaits doHandshake.
 * FakeServer answers the hello, reads the client's finish and keeps the two derived keys, with
 * which the first test opens and seals frames by itself. Tests adjust the server's fields before
 * the handshake starts, because run reads them as it goes along.
 */
#include "velmora/Handshake.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/proto/Codec.hpp"
#include "velmora/socket/NoiseHandshake.hpp"
#include "velmora/socket/tests/MemoryWebSocket.hpp"
#include "velmora/socket/tests/NoiseReference.hpp"
#include "velmora/testsupport/ServerChain.hpp"
#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace velmora {
namespace {

using testsupport::ChainPlan;
using util::keys::KeyPair;

// The instant the test chains are valid at: 2023-11-14 22:13:20 UTC.
const Time TestNow = UnixTime(1'700'000'000);

using namespace velmora::socket::testing;
using boost::asio::awaitable;
using socket::Bytes;
using socket::WebSocketMessage;
namespace asio = boost::asio;

std::string asString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// A view, not a copy: the string has to outlive the span, which is why callers pass named strings
// or message fields.
std::span<const std::uint8_t> asBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Puts the length in front as three bytes, high byte first: 300 bytes give 0, 1, 44. A payload has
// to stay below 16,777,216 bytes, since higher length bits do not fit.
Bytes framed(const Bytes& payload) {
  Bytes out(3 + payload.size());
  out[0] = static_cast<std::uint8_t>(payload.size() >> 16);
  out[1] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + 3);
  return out;
}

// Plays the chat server's side of the handshake on the far end of the
// in-memory websocket, with its own test root key and certificate chain.
struct FakeServer {
  // Ties the leaf certificate to the static key that run sends. A test that sets chain.leafKey
  // afterwards breaks exactly this link.
  FakeServer() { chain.leafKey = staticKey.Pub; }

  // Both sides must mix the same values in the same order, as each encryption depends on
  // everything mixed before it. The order here is client ephemeral, server ephemeral, their shared
  // secret, encrypted static, the static's shared secret, encrypted certificate, and then the
  // client's static and payload.
  awaitable<void> run(std::shared_ptr<MemoryConn> conn) {
    WebSocketMessage first = co_await conn->Read();
    firstMessage = first.data;
    // Returns without closing the connection, so the client is left waiting for a hello that does
    // not come.
    if (!answer) co_return;
    // Skips the 4-byte connection header and the 3-byte frame length to reach the protobuf
    // message.
    Bytes helloFrame(first.data.begin() + 4 + 3, first.data.end());
    WAWebProtobufsWa6::HandshakeMessage hello;
    proto::Unmarshal(asString(helloFrame), hello);
    const std::string clientEphemeral = hello.clienthello().ephemeral();

    // The server side is the independent reference, so a mixing mistake
    // in the client cannot be mirrored here.
    using Ref = NoiseReference;
    const Bytes clientE(clientEphemeral.begin(), clientEphemeral.end());
    // The four header bytes as received are the prologue, so both sides agree on them only if the
    // client hashed what it sent.
    Ref nh(socket::NoiseStartPattern, std::span<const std::uint8_t>(first.data.data(), 4));
    nh.mixHash(clientE);
    nh.mixHash(ephemeral.Pub);
    nh.mixKey(Ref::x25519(ephemeral.Priv, clientE));
    Bytes staticPlain(staticKey.Pub.begin(), staticKey.Pub.end());
    // Shortened before encryption, so the ciphertext still authenticates and the client can object
    // to the length alone.
    staticPlain.resize(staticLength);
    const Bytes encryptedStatic = nh.encryptAndHash(staticPlain);
    // Uses the full private key even when staticPlain was shortened or the certificate names
    // another key.
    nh.mixKey(Ref::x25519(staticKey.Priv, clientE));
    const std::string certBytes = chain.build();
    const Bytes encryptedCert = nh.encryptAndHash(asBytes(certBytes));

    WAWebProtobufsWa6::HandshakeMessage reply;
    auto* serverHello = reply.mutable_serverhello();
    serverHello->set_ephemeral(testsupport::crypto::bytes(ephemeral.Pub));
    serverHello->set_static_(asString(encryptedStatic));
    serverHello->set_payload(asString(encryptedCert));
    // Runs after the encryption and hashing above, so it alters what goes over the wire while the
    // server's own handshake state stays as it was.
    if (spoilHello) spoilHello(*serverHello);
    const std::string replyBytes = proto::Marshal(reply);
    co_await conn->Write(framed(Bytes(replyBytes.begin(), replyBytes.end())));

    WebSocketMessage second = co_await conn->Read();
    secondMessage = second.data;
    WAWebProtobufsWa6::HandshakeMessage finish;
    // Just the 3-byte length is skipped here, because the connection header is not repeated after
    // the first frame.
    proto::Unmarshal(asString(Bytes(second.data.begin() + 3, second.data.end())), finish);
    const Bytes clientStatic = nh.decryptAndHash(asBytes(finish.clientfinish().static_()));
    // Proves the client holds the private half of the static key it sent: without it the client
    // could not derive the key that protects the payload.
    nh.mixKey(Ref::x25519(ephemeral.Priv, clientStatic));
    const Bytes payloadBytes = nh.decryptAndHash(asBytes(finish.clientfinish().payload()));
    proto::Unmarshal(asString(payloadBytes), payload);
    receivedClientStatic = clientStatic;
    // The pair is named from the client's point of view: what the client writes with is what the
    // server reads with, hence the crossed assignment below.
    auto [clientWrite, clientRead] = nh.split();
    readKey = util::gcmutil::Prepare(clientWrite);
    writeKey = util::gcmutil::Prepare(clientRead);
    // Set last, so a true value means that the client's finish was processed and both transport
    // keys are ready.
    finished = true;
  }

  KeyPair staticKey = util::keys::NewKeyPair();
  KeyPair ephemeral = util::keys::NewKeyPair();
  ChainPlan chain;
  // When false, run takes the first message and ends there.
  bool answer = true;
  std::size_t staticLength = 32;
  // When set, edits the finished server hello just before it is encoded.
  std::function<void(WAWebProtobufsWa6::HandshakeMessage_ServerHello&)> spoilHello;

  Bytes firstMessage, secondMessage, receivedClientStatic;
  WAWebProtobufsWa6::ClientPayload payload;
  util::gcmutil::AEAD readKey, writeKey;
  bool finished = false;
};

struct Connection {
  explicit Connection(const asio::any_io_executor& executor)
      : log(std::make_shared<RecordingLogger>()),
        dialer(std::make_shared<MemoryDialer>()),
        fs(std::make_shared<socket::FrameSocket>(executor, log)) {
    auto [client, server] = makeConnPair(executor);
    conn = client;
    peer = server;
    dialer->conn = conn;
    fs->HTTPClient = dialer;
    fs->Frames = std::make_shared<socket::FrameChannel>(executor, 0);
    // The frame socket sends these bytes in front of its first frame, which is where the server
    // looks for them.
    fs->Header.assign(socket::WAConnHeader.begin(), socket::WAConnHeader.end());
  }

  // Builds a setup that succeeds against an unspoiled server. The root key is copied from the
  // server now, so a change to chain.root after this call would not reach the client.
  HandshakeSetup setup(const FakeServer& server) {
    HandshakeSetup s;
    s.fs = fs;
    s.ephemeral = util::keys::NewKeyPair();
    s.noiseKey = noiseKey;
    s.getClientPayload = [] {
      auto payload = std::make_shared<WAWebProtobufsWa6::ClientPayload>();
      payload->set_username(15551234567);
      payload->set_passive(true);
      return payload;
    };
    // Captures this, so the Connection has to stay alive for as long as frames can still be
    // delivered to the handler.
    s.frameHandler = [this](Context, Bytes plaintext) -> awaitable<void> {
      received.push_back(asString(plaintext));
      co_return;
    };
    s.certRoot = server.chain.root.Pub;
    // A fixed clock keeps the certificate checks, and the times in their error texts, independent
    // of the day the test runs.
    s.now = [] { return TestNow; };
    return s;
  }

  // Runs the handshake against the server and returns its failure text, or
  // the empty text on success.
  awaitable<std::string> handshake(FakeServer& server, HandshakeSetup s) {
    co_await fs->Connect(Context());
    // Started before doHandshake is awaited, since the client's wait for an answer would otherwise
    // have nobody on the other end.
    asio::co_spawn(fs->executor(), server.run(peer), asio::detached);
    std::string failure;
    try {
      // Assigned on success alone; after an exception ns is still null, which the refusal tests
      // check.
      ns = co_await doHandshake(std::move(s));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    co_return failure;
  }

  std::shared_ptr<RecordingLogger> log;
  std::shared_ptr<MemoryDialer> dialer;
  std::shared_ptr<socket::FrameSocket> fs;
  std::shared_ptr<MemoryConn> conn;
  std::shared_ptr<MemoryConn> peer;
  KeyPair noiseKey = util::keys::NewKeyPair();
  std::shared_ptr<socket::NoiseSocket> ns;
  std::vector<std::string> received;
};

TEST(Handshake, EstablishesTheEncryptedChannelEndToEnd) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Connection c(executor);
    FakeServer server;
    auto setup = c.setup(server);
    const std::string failure = co_await c.handshake(server, std::move(setup));
    EXPECT_TRUE(failure.empty()) << failure;
    // The client can be done before the server has worked through the finish message, so the
    // server's coroutine gets some turns first.
    co_await yieldTurns();
    // The steps below dereference ns and use the server's keys, so the test ends here when either
    // is not there.
    if (!c.ns || !server.finished) {
      ADD_FAILURE() << "handshake did not finish";
      c.fs->Close(0);
      co_return;
    }
    // Only the first frame carries the connection header.
    EXPECT_EQ(Bytes(server.firstMessage.begin(), server.firstMessage.begin() + 4),
              (Bytes{0x57, 0x41, 0x06, 0x03}));
    // A frame starts with the high byte of its length; 0x57 there would mean a frame of at least
    // 5,701,632 bytes, so it could only be a repeated header.
    EXPECT_NE(server.secondMessage[0], 0x57);
    EXPECT_EQ(server.receivedClientStatic, Bytes(c.noiseKey.Pub.begin(), c.noiseKey.Pub.end()));
    EXPECT_EQ(server.payload.username(), 15551234567u);
    EXPECT_TRUE(server.payload.passive());

    // Client to server: counters from 0 in the client's write key.
    Bytes ping{'p', 'i', 'n', 'g'};
    Bytes pong{'p', 'o', 'n', 'g'};
    co_await c.ns->SendFrame(Context(), std::move(ping));
    co_await c.ns->SendFrame(Context(), std::move(pong));
    const auto& written = c.conn->written;
    // Two handshake messages, then ping and pong. The size is checked again below because
    // EXPECT_EQ does not stop the test before the indexing.
    EXPECT_EQ(written.size(), 4u);
    if (written.size() == 4) {
      for (std::uint32_t i = 0; i < 2; ++i) {
        // Index 2 is the first frame after the handshake, and its 3-byte length is not part of the
        // ciphertext.
        Bytes frame(written[2 + i].begin() + 3, written[2 + i].end());
        EXPECT_EQ(asString(server.readKey.Open(socket::generateIV(i), frame, {})),
                  std::string(i == 0 ? "ping" : "pong"));
      }
    }

    // Server to client: several frames in one websocket message, one of them
    // tampered with.
    Bytes message;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::string text = "node " + std::to_string(i);
      Bytes sealed = server.writeKey.Seal(socket::generateIV(i), asBytes(text), {});
      // One flipped bit makes the authentication tag fail for counter 2. Node 3 is sealed with
      // counter 3, so it arrives only if the client advances its counter past the failed frame as
      // well.
      if (i == 2) sealed[0] ^= 1;
      const Bytes frame = framed(sealed);
      message.insert(message.end(), frame.begin(), frame.end());
    }
    // All four frames arrive as one websocket message, so the client has to split them by their
    // length prefixes.
    c.conn->deliver(message);
    co_await yieldTurns(50);
    EXPECT_EQ(c.received, (std::vector<std::string>{"node 0", "node 1", "node 3"}));
    EXPECT_EQ(c.log->count("Failed to decrypt frame: cipher: message authentication failed"), 1u);
    c.ns->Stop(true);
    co_await yieldTurns();
  });
}

TEST(Handshake, RefusesBadServerAnswers) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> spoil;
    std::string expected;
  };
  const testsupport::crypto::KeyPair stranger = testsupport::crypto::newKeyPair();
  // Each case spoils one thing and names the full error text, which shows not just that the
  // handshake failed but at which check.
  const std::vector<Case> cases = {
      {"chain from another root", [&](FakeServer& s) { s.chain.intermediateSigner = stranger; },
       "failed to verify server cert: failed to verify intermediate cert signature"},
      {"leaf for another key", [&](FakeServer& s) { s.chain.leafKey = stranger.Pub; },
       "failed to verify server cert: cert key doesn't match decrypted static"},
      {"expired leaf", [](FakeServer& s) { s.chain.leafNotAfter = 1'600'000'000; },
       "failed to verify server cert: leaf cert cert certificate expired (current time "
       "2023-11-14 22:13:20 +0000 UTC is after 2020-09-13 12:26:40 +0000 UTC)"},
      {"31-byte ephemeral",
       [](FakeServer& s) {
         // One byte short of a 32-byte key: the part is present, yet the expected error is the
         // same as for an absent one.
         s.spoilHello = [](auto& hello) { hello.mutable_ephemeral()->resize(31); };
       },
       "missing parts of handshake response"},
      {"no payload",
       [](FakeServer& s) { s.spoilHello = [](auto& hello) { hello.clear_payload(); }; },
       "missing parts of handshake response"},
      {"tampered static",
       [](FakeServer& s) {
         // Flips a bit in the ciphertext, so authentication fails before any plaintext is looked
         // at.
         s.spoilHello = [](auto& hello) { (*hello.mutable_static_())[0] ^= 1; };
       },
       "failed to decrypt server static ciphertext: cipher: message authentication failed"},
      {"short static", [](FakeServer& s) { s.staticLength = 31; },
       "unexpected length of server static plaintext 31 (expected 32)"},
  };
  for (const auto& c : cases) {
    runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
      Connection connection(executor);
      FakeServer server;
      // Has to come before the handshake, during which run builds the chain and calls spoilHello.
      c.spoil(server);
      auto setup = connection.setup(server);
      EXPECT_EQ(co_await connection.handshake(server, std::move(setup)), c.expected) << c.name;
      EXPECT_EQ(connection.ns, nullptr) << c.name;
      // A client that refuses the hello sends no finish, so the server never gets past its second
      // read.
      EXPECT_FALSE(server.finished) << c.name;
      connection.fs->Close(0);
    });
  }
}

TEST(Handshake, WaitsForTheServerHelloOnlySoLong) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Connection c(executor);
    FakeServer server;
    server.answer = false;
    auto setup = c.setup(server);
    // Shortened so that the test does not sit through the default wait.
    setup.responseTimeout = std::chrono::milliseconds(20);
    EXPECT_EQ(co_await c.handshake(server, std::move(setup)),
              "timed out waiting for handshake response");
    c.fs->Close(0);
  });
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Connection c(executor);
    FakeServer server;
    server.answer = false;
    auto setup = c.setup(server);
    // The steps of Connection::handshake are repeated here because that helper keeps only the
    // error text, while this test also needs the exception object.
    co_await c.fs->Connect(Context());
    asio::co_spawn(executor, server.run(c.peer), asio::detached);
    // Yields first, so that the hello is sent and the client is already waiting when the
    // connection goes down. The connection is a by-value parameter, so the coroutine owns its own
    // reference.
    auto closer = [](std::shared_ptr<MemoryConn> peer) -> awaitable<void> {
      co_await yieldTurns();
      peer->shutBoth();
    };
    asio::co_spawn(executor, closer(c.peer), asio::detached);
    std::exception_ptr failure;
    try {
      co_await doHandshake(std::move(setup));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(errorText(failure), "frame socket is closed while waiting for handshake response");
    // The text is for people; callers tell a closed socket from a timeout by this error value, so
    // it has to survive the added wording.
    EXPECT_TRUE(isError(failure, socket::ErrSocketClosed));
  });
}

TEST(Handshake, NeedsAClientPayload) {
  runAsync([&](asio::any_io_executor executor) -> awaitable<void> {
    Connection c(executor);
    FakeServer server;
    auto setup = c.setup(server);
    // The callback itself is set but yields a null pointer, which has to end in an error instead
    // of being dereferenced.
    setup.getClientPayload = [] { return std::shared_ptr<WAWebProtobufsWa6::ClientPayload>(); };
    EXPECT_EQ(co_await c.handshake(server, std::move(setup)), "got nil client payload");
    c.fs->Close(0);
  });
}

}  // namespace
}  // namespace velmora
