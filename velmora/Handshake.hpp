// The Noise handshake that opens every chat connection: the client proves its
// Noise key, learns and checks the server's, and hands over its client
// payload inside the last handshake message.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "velmora/ServerCert.hpp"
#include "velmora/socket/NoiseHandshake.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace WAWebProtobufsWa6 {
class ClientPayload;
}

namespace velmora {

inline const Error ErrHandshakeTimeout{"timed out waiting for handshake response"};
inline constexpr std::chrono::seconds NoiseHandshakeResponseTimeout{20};

struct HandshakeSetup {
  // Connected, with its connection header still unsent.
  std::shared_ptr<socket::FrameSocket> fs;
  // Fresh for every connection attempt.
  util::keys::KeyPair ephemeral;
  // The device's long-term Noise key.
  util::keys::KeyPair noiseKey;
  std::function<std::shared_ptr<WAWebProtobufsWa6::ClientPayload>()> getClientPayload;
  socket::NoiseSocket::FrameHandler frameHandler;
  socket::NoiseSocket::DisconnectHandler disconnectHandler;
  util::keys::Key32 certRoot{};
  std::chrono::steady_clock::duration responseTimeout = NoiseHandshakeResponseTimeout;
  std::function<Time()> now = Now;
};

// What the server's hello proved: its ephemeral key and its static key,
// whose certificate chain is rooted in the trusted key.
struct ServerHello {
  socket::Bytes ephemeral;
  socket::Bytes staticKey;
};

// Reads the server's hello (the frame after the client's) into nh, which
// has the client's hello in it, and checks the server's certificate chain.
// Throws velmora::Error with the text the handshake fails with.
ServerHello readServerHello(socket::NoiseHandshake& nh, const util::keys::KeyPair& ephemeral,
                            std::span<const std::uint8_t> frame, const util::keys::Key32& certRoot,
                            Time now);

// Runs the three handshake messages over setup.fs and returns the encrypted
// channel. The caller closes the frame socket when this throws.
boost::asio::awaitable<std::shared_ptr<socket::NoiseSocket>> doHandshake(HandshakeSetup setup);

}  // namespace velmora
