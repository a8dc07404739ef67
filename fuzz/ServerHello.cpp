// The server's answer to the client's hello. Raw input is read as the
// answer frame; otherwise the harness plays the server: it seals a fuzzed
// static key and certificate chain under the keys the client derives (the
// same Noise steps on a second handshake state, since the shared secrets
// are symmetric), so that what the server encrypts reaches the client's
// checks behind the decryption.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/Expect.hpp"
#include "velmora/Handshake.hpp"
#include "velmora/socket/Constants.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace {

using velmora::socket::Bytes;
using velmora::socket::NoiseHandshake;
using velmora::util::keys::KeyPair;

const KeyPair& clientEphemeral() {
  static const KeyPair pair = velmora::util::keys::NewKeyPairFromPrivateKey({3});
  return pair;
}

// The client's handshake state once its hello went out.
void start(NoiseHandshake& nh) {
  nh.Start(velmora::socket::NoiseStartPattern, velmora::socket::WAConnHeader);
  nh.Authenticate(clientEphemeral().Pub);
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Splits off a piece whose length is the next byte.
std::span<const std::uint8_t> piece(std::span<const std::uint8_t>& rest) {
  if (rest.empty()) return {};
  const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
  auto out = rest.subspan(1, length);
  rest = rest.subspan(1 + length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string frame;
  if ((data[0] & 1) == 0) {
    frame.assign(rest.begin(), rest.end());
  } else {
    // [server ephemeral][static plaintext][certificate chain plaintext]
    const auto ephemeral = piece(rest);
    const auto staticKey = piece(rest);
    const auto chain = rest;
    if (ephemeral.size() != 32) return 0;
    try {
      NoiseHandshake server;
      start(server);
      server.Authenticate(ephemeral);
      server.MixSharedSecretIntoKey(clientEphemeral().Priv, ephemeral);
      const Bytes sealedStatic = server.Encrypt(staticKey);
      if (staticKey.size() == 32) server.MixSharedSecretIntoKey(clientEphemeral().Priv, staticKey);
      const Bytes sealedChain = server.Encrypt(chain);
      WAWebProtobufsWa6::HandshakeMessage message;
      auto* hello = message.mutable_serverhello();
      hello->set_ephemeral(std::string(ephemeral.begin(), ephemeral.end()));
      hello->set_static_(text(sealedStatic));
      hello->set_payload(text(sealedChain));
      frame = message.SerializeAsString();
    } catch (const std::exception&) {
      // A key the shared secret refuses: the client refuses it as well.
      return 0;
    }
  }
  NoiseHandshake client;
  start(client);
  try {
    const auto hello = velmora::readServerHello(
        client, clientEphemeral(),
        std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()),
        velmora::util::keys::NewKeyPairFromPrivateKey({1}).Pub, velmora::UnixTime(1'700'000'000));
    FUZZ_EXPECT(hello.ephemeral.size() == 32 && hello.staticKey.size() == 32);
  } catch (const std::exception&) {
  }
  return 0;
}
