/*
 * Runs the client side of a Noise handshake over one frame socket and turns it into an encrypted
 * channel. doHandshake sends the client hello, waits for one answer frame, has readServerHello
 * absorb and check it, then sends the client finish. Both functions work on the same
 * NoiseHandshake object, whose keys depend on what was fed to it before, so the order of the
 * Authenticate, mix, Encrypt and Decrypt calls is part of the protocol and has to mirror the
 * server's. Nothing is retried: a failed step ends the handshake with an exception.
 */
#include "velmora/Handshake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/proto/Codec.hpp"
#include "velmora/socket/NoiseHandshake.hpp"
#include "velmora/util/Format.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace velmora {

namespace asio = boost::asio;
using socket::Bytes;
using util::errorf;

namespace {

std::string asString(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A view, not a copy: the string has to outlive it and stay unchanged while the span is in use.
std::span<const std::uint8_t> asBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies, unlike asBytes, so the result does not depend on the string's lifetime.
Bytes toBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace

ServerHello readServerHello(socket::NoiseHandshake& nh, const util::keys::KeyPair& ephemeral,
                            std::span<const std::uint8_t> frame, const util::keys::Key32& certRoot,
                            Time now) {
  WAWebProtobufsWa6::HandshakeMessage message;
  try {
    proto::Unmarshal(asString(frame), message);
  } catch (...) {
    throw errorf("failed to unmarshal handshake response: %w", std::current_exception());
  }
  const auto& serverHello = message.serverhello();
  // Only the ephemeral key travels in clear, so only its length can be checked here. The other two
  // fields are ciphertexts, and the static key's length is tested once it is decrypted.
  if (!message.has_serverhello() || serverHello.ephemeral().size() != 32 ||
      !serverHello.has_static_() || !serverHello.has_payload())
    throw Error("missing parts of handshake response");
  const auto serverEphemeral = asBytes(serverHello.ephemeral());
  ServerHello hello;
  hello.ephemeral.assign(serverEphemeral.begin(), serverEphemeral.end());
  // The key is hashed into the transcript before it is used for mixing; swapping the two steps
  // would leave the two sides with different states.
  nh.Authenticate(serverEphemeral);
  try {
    // Ephemeral with ephemeral: the key that results opens the server's static key below.
    nh.MixSharedSecretIntoKey(ephemeral.Priv, serverEphemeral);
  } catch (...) {
    throw errorf("failed to mix server ephemeral key in: %w", std::current_exception());
  }

  Bytes staticDecrypted;
  try {
    staticDecrypted = nh.Decrypt(asBytes(serverHello.static_()));
  } catch (...) {
    throw errorf("failed to decrypt server static ciphertext: %w", std::current_exception());
  }
  if (staticDecrypted.size() != 32)
    throw Error(util::format("unexpected length of server static plaintext %d (expected 32)",
                             staticDecrypted.size()));
  try {
    // Our ephemeral with the server's static key. The certificate is sealed under the key this
    // yields, so a payload that decrypts also shows that the peer holds the private half of that
    // static key.
    nh.MixSharedSecretIntoKey(ephemeral.Priv, staticDecrypted);
  } catch (...) {
    throw errorf("failed to mix server static key in: %w", std::current_exception());
  }

  Bytes certDecrypted;
  try {
    certDecrypted = nh.Decrypt(asBytes(serverHello.payload()));
  } catch (...) {
    throw errorf("failed to decrypt noise certificate ciphertext: %w", std::current_exception());
  }
  try {
    // Until this passes, the static key could belong to anyone; the chain is what ties it to
    // certRoot.
    verifyServerCert(certDecrypted, staticDecrypted, certRoot, now);
  } catch (...) {
    throw errorf("failed to verify server cert: %w", std::current_exception());
  }

  // Moved only now, because the certificate check above still reads it.
  hello.staticKey = std::move(staticDecrypted);
  return hello;
}

// setup is taken by value so that it lives in the coroutine frame across the suspensions.
asio::awaitable<std::shared_ptr<socket::NoiseSocket>> doHandshake(HandshakeSetup setup) {
  auto fs = setup.fs;
  socket::NoiseHandshake nh;
  nh.Start(socket::NoiseStartPattern, fs->Header);
  // Has to precede readServerHello, which continues from a transcript that already holds the
  // client's ephemeral key.
  nh.Authenticate(setup.ephemeral.Pub);

  // Carries an exception out of a send's handler, to be wrapped and thrown after the handler has
  // ended. A failed first send leaves the function, so the second send finds this null again.
  std::exception_ptr failure;
  {
    WAWebProtobufsWa6::HandshakeMessage hello;
    hello.mutable_clienthello()->set_ephemeral(asString(setup.ephemeral.Pub));
    std::string data;
    try {
      data = proto::Marshal(hello);
    } catch (...) {
      throw errorf("failed to marshal handshake message: %w", std::current_exception());
    }
    try {
      co_await fs->SendFrame(toBytes(data));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw errorf("failed to send handshake message: %w", failure);
  }

  Bytes response;
  {
    using namespace asio::experimental::awaitable_operators;
    // Created after the hello was sent, so the time spent sending does not count against the
    // timeout.
    asio::steady_timer timer(fs->executor(), setup.responseTimeout);
    auto frames = fs->Frames;
    if (!frames) throw errorf("%w while waiting for handshake response", socket::ErrSocketClosed);
    // With as_tuple a receive error arrives as a value and ends the wait at once. As an exception
    // it would not count as success for the || operator, which would then go on waiting for the
    // timer, 20 seconds by default.
    auto receive = frames->async_receive(asio::as_tuple(asio::use_awaitable));
    auto expire = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The first to complete cancels the other; index 0 is the received frame, index 1 the timer.
    auto first = co_await (std::move(receive) || std::move(expire));
    if (first.index() == 1) throw ErrHandshakeTimeout;
    auto& [ec, frame] = std::get<0>(first);
    if (ec) throw errorf("%w while waiting for handshake response", socket::ErrSocketClosed);
    response = std::move(frame);
  }

  // An empty setup.now falls back to the real clock.
  const ServerHello hello = readServerHello(nh, setup.ephemeral, response, setup.certRoot,
                                            setup.now ? setup.now() : Now());
  // Points into hello, which therefore has to stay alive until the se mix below.
  const std::span<const std::uint8_t> serverEphemeral(hello.ephemeral);

  // The static key goes out under the es key; only then is se mixed in, so
  // the payload is sealed with the next key from counter 0.
  const Bytes encryptedPubkey = nh.Encrypt(setup.noiseKey.Pub);
  try {
    nh.MixSharedSecretIntoKey(setup.noiseKey.Priv, serverEphemeral);
  } catch (...) {
    throw errorf("failed to mix noise private key in: %w", std::current_exception());
  }

  std::shared_ptr<WAWebProtobufsWa6::ClientPayload> payload;
  // Asked for only after the server's certificate was accepted. An empty callback and a callback
  // that returns null end in the same error.
  if (setup.getClientPayload) payload = setup.getClientPayload();
  if (!payload) throw Error("got nil client payload");
  std::string payloadBytes;
  try {
    payloadBytes = proto::Marshal(*payload);
  } catch (...) {
    throw errorf("failed to marshal client finish payload: %w", std::current_exception());
  }
  const Bytes encryptedPayload = nh.Encrypt(asBytes(payloadBytes));

  {
    WAWebProtobufsWa6::HandshakeMessage finish;
    finish.mutable_clientfinish()->set_static_(asString(encryptedPubkey));
    finish.mutable_clientfinish()->set_payload(asString(encryptedPayload));
    std::string data;
    try {
      data = proto::Marshal(finish);
    } catch (...) {
      throw errorf("failed to marshal handshake finish message: %w", std::current_exception());
    }
    try {
      co_await fs->SendFrame(toBytes(data));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw errorf("failed to send handshake finish message: %w", failure);
  }

  try {
    // Both handlers are moved out of setup here, so they cannot be used afterwards.
    co_return nh.Finish(fs, std::move(setup.frameHandler), std::move(setup.disconnectHandler));
  } catch (...) {
    throw errorf("failed to create noise socket: %w", std::current_exception());
  }
}

}  // namespace velmora
