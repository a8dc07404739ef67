// A second, deliberately plain implementation of the Noise XX state (hash,
// chaining key, cipher, counter) built straight on OpenSSL's HMAC, SHA-256
// and AES-GCM, so that tests can play the peer without sharing a line with
// the code under test: a mistake made the same way on both ends would
// otherwise go unseen.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::socket::testing {

class NoiseReference {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using View = std::span<const std::uint8_t>;

  NoiseReference(std::string_view name, View prologue) {
    if (name.size() != 32) throw std::logic_error("reference takes a 32-byte name");
    h = Bytes(name.begin(), name.end());
    ck = h;
    k = h;
    mixHash(prologue);
  }

  static Bytes sha256(View a, View b) {
    Bytes input(a.begin(), a.end());
    input.insert(input.end(), b.begin(), b.end());
    Bytes out(32);
    unsigned length = 0;
    EVP_Digest(input.data(), input.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
  }

  static Bytes hmac(View key, View data) {
    Bytes out(32);
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &length);
    return out;
  }

  // HKDF as the Noise framework writes it out: two HMAC blocks.
  static std::pair<Bytes, Bytes> hkdf(View chainingKey, View ikm) {
    const Bytes temp = hmac(chainingKey, ikm);
    const Bytes one = hmac(temp, Bytes{1});
    Bytes input = one;
    input.push_back(2);
    return {one, hmac(temp, input)};
  }

  static Bytes x25519(View priv, View pub) {
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), 32);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    Bytes out(32);
    std::size_t length = 32;
    const bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                    EVP_PKEY_derive(ctx, out.data(), &length) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    if (!ok) throw std::runtime_error("reference x25519 failed");
    return out;
  }

  static Bytes pubFor(View priv) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
    Bytes out(32);
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key, out.data(), &length);
    EVP_PKEY_free(key);
    return out;
  }

  static Bytes nonceFor(std::uint32_t n) {
    Bytes nonce(12, 0);
    for (int i = 0; i < 4; ++i)
      nonce[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return nonce;
  }

  static Bytes seal(View key, View nonce, View plaintext, View ad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plaintext.size() + 16);
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
  }

  static Bytes open(View key, View nonce, View sealed, View ad) {
    if (sealed.size() < 16) throw std::runtime_error("reference open: too short");
    const std::size_t n = sealed.size() - 16;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(n);
    Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end());
    int length = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size()));
    EVP_DecryptUpdate(ctx, out.data(), &length, sealed.data(), static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("reference open: bad tag");
    return out;
  }

  void mixHash(View data) { h = sha256(h, data); }
  void mixKey(View ikm) {
    auto [nextCk, nextK] = hkdf(ck, ikm);
    ck = nextCk;
    k = nextK;
    n = 0;
  }
  Bytes encryptAndHash(View plaintext) {
    Bytes ct = seal(k, nonceFor(n++), plaintext, h);
    mixHash(ct);
    return ct;
  }
  Bytes decryptAndHash(View ct) {
    Bytes pt = open(k, nonceFor(n++), ct, h);
    mixHash(ct);
    return pt;
  }
  // Initiator's sending key first, then its receiving key.
  std::pair<Bytes, Bytes> split() const { return hkdf(ck, Bytes{}); }

  Bytes h, ck, k;
  std::uint32_t n = 0;
};

}  // namespace velmora::socket::testing
