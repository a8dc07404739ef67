/*
 * Keeps the symmetric state of a Noise handshake: a running hash, a chaining salt and an AES-GCM
 * key with its counter. Start seeds all of it and has to come first. Encrypt and Decrypt bind each
 * message to the hash so far and then fold the ciphertext in, so both peers must make matching
 * calls in the same order. The Mix methods replace salt and key as secrets become known, and
 * Finish turns the last salt into the two transport keys of a NoiseSocket.
 */
#include "velmora/socket/NoiseHandshake.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmora/util/Format.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora::socket {

using util::errorf;

namespace {

// Hashes a followed by b as one message, without joining them in memory. A failing digest ends the
// process, so no caller carries on with a half-made hash.
NoiseHandshake::Hash sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  NoiseHandshake::Hash out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
                  EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
  // Freeing null is allowed, so a failed allocation takes this path too.
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    std::fprintf(stderr, "velmora: SHA-256 failed\n");
    std::abort();
  }
  return out;
}

}  // namespace

Bytes x25519(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> pub) {
  if (priv.size() != 32 || pub.size() != 32) throw Error("bad input point: invalid length");
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
  };
  // The owning pointers release both keys on every throw below.
  std::unique_ptr<EVP_PKEY, KeyFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  std::unique_ptr<EVP_PKEY, KeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size()));
  if (!own || !peer) throw Error("bad input point: cannot load key");
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Bytes secret(32);
  // Holds the buffer size on the way in and the number of bytes written on the way out.
  std::size_t length = secret.size();
  // OpenSSL refuses an all-zero result (a low-order peer point).
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != 32)
    throw Error("bad input point: low order point");
  return secret;
}

// fetch_add returns the old value, so the first nonce after a reset is 0. Encrypt and Decrypt
// share this counter: one call of each under the same key uses 0 and then 1.
std::array<std::uint8_t, 12> NoiseHandshake::nextIV() {
  return generateIV(counter_.fetch_add(1));
}

void NoiseHandshake::Start(std::string_view pattern, std::span<const std::uint8_t> header) {
  Hash initial{};
  // NoiseStartPattern is 28 characters and four zero bytes, exactly 32, so it is copied as it
  // stands; a pattern of another length is hashed down to 32.
  if (pattern.size() == 32) {
    std::memcpy(initial.data(), pattern.data(), 32);
  } else {
    initial = sha256({reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()}, {});
  }
  hash_ = initial;
  salt_ = initial;
  key_ = util::gcmutil::Prepare(initial);
  counter_ = 0;
  Authenticate(header);
}

void NoiseHandshake::Authenticate(std::span<const std::uint8_t> data) {
  hash_ = sha256(hash_, data);
}

// The hash is the associated data as it stood before this message. Updating it before Seal would
// make the peer's Open fail.
Bytes NoiseHandshake::Encrypt(std::span<const std::uint8_t> plaintext) {
  Bytes ciphertext = key_.Seal(nextIV(), plaintext, hash_);
  Authenticate(ciphertext);
  return ciphertext;
}

Bytes NoiseHandshake::Decrypt(std::span<const std::uint8_t> ciphertext) {
  Bytes plaintext = key_.Open(nextIV(), ciphertext, hash_);
  // The ciphertext is hashed, not the plaintext, to match what Encrypt did on the other side. If
  // Open throws, the hash stays as it was but the counter has already moved on.
  Authenticate(ciphertext);
  return plaintext;
}

std::pair<Bytes, Bytes> NoiseHandshake::extractAndExpand(std::span<const std::uint8_t> salt,
                                                         std::span<const std::uint8_t> data) {
  // The input key material goes first and the salt second, the reverse of this method's own
  // parameters.
  Bytes both = util::hkdfutil::SHA256(data, salt, {}, 64);
  return {Bytes(both.begin(), both.begin() + 32), Bytes(both.begin() + 32, both.end())};
}

void NoiseHandshake::MixIntoKey(std::span<const std::uint8_t> data) {
  // Restarting at 0 repeats no nonce, because the key is replaced below.
  counter_ = 0;
  auto [write, read] = extractAndExpand(salt_, data);
  // Here the first half is the next salt and the second half the next cipher key; the names only
  // fit their use in Finish.
  std::memcpy(salt_.data(), write.data(), 32);
  try {
    key_ = util::gcmutil::Prepare(read);
  } catch (...) {
    throw errorf("failed to create new cipher while mixing keys: %w", std::current_exception());
  }
}

void NoiseHandshake::MixSharedSecretIntoKey(std::span<const std::uint8_t> priv,
                                            std::span<const std::uint8_t> pub) {
  Bytes secret;
  try {
    secret = x25519(priv, pub);
  } catch (...) {
    throw errorf("failed to do x25519 scalar multiplication: %w", std::current_exception());
  }
  MixIntoKey(secret);
}

std::shared_ptr<NoiseSocket> NoiseHandshake::Finish(
    std::shared_ptr<FrameSocket> fs, NoiseSocket::FrameHandler frameHandler,
    NoiseSocket::DisconnectHandler disconnectHandler) {
  // With no new input, the final salt alone yields both keys. The first half encrypts what this
  // side sends, so the peer has to take the halves the other way round.
  auto [write, read] = extractAndExpand(salt_, {});
  util::gcmutil::AEAD writeKey, readKey;
  try {
    writeKey = util::gcmutil::Prepare(write);
  } catch (...) {
    throw errorf("failed to create final write cipher: %w", std::current_exception());
  }
  try {
    readKey = util::gcmutil::Prepare(read);
  } catch (...) {
    throw errorf("failed to create final read cipher: %w", std::current_exception());
  }
  return newNoiseSocket(std::move(fs), std::move(writeKey), std::move(readKey),
                        std::move(frameHandler), std::move(disconnectHandler));
}

}  // namespace velmora::socket
