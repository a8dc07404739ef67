#include "velmora/testsupport/ServerCrypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <signal_protocol.h>

#include <memory>
#include <stdexcept>

namespace velmora::testsupport::crypto {

namespace {

const unsigned char* u(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

int randomBytes(std::uint8_t* data, std::size_t len, void*) {
  return len == 0 || RAND_bytes(data, static_cast<int>(len)) == 1 ? 0 : SG_ERR_UNKNOWN;
}

struct Hmac {
  std::string key;
  std::string data;
};
int hmacInit(void** context, const std::uint8_t* key, std::size_t keyLen, void*) {
  *context = new Hmac{std::string(reinterpret_cast<const char*>(key), keyLen), {}};
  return 0;
}
int hmacUpdate(void* context, const std::uint8_t* data, std::size_t len, void*) {
  static_cast<Hmac*>(context)->data.append(reinterpret_cast<const char*>(data), len);
  return 0;
}
int hmacFinal(void* context, signal_buffer** output, void*) {
  auto* h = static_cast<Hmac*>(context);
  unsigned char out[32];
  unsigned int outLen = 0;
  if (!HMAC(EVP_sha256(), h->key.data(), static_cast<int>(h->key.size()), u(h->data),
            h->data.size(), out, &outLen))
    return SG_ERR_UNKNOWN;
  *output = signal_buffer_create(out, outLen);
  return 0;
}
void hmacCleanup(void* context, void*) {
  delete static_cast<Hmac*>(context);
}

int shaInit(void** context, void*) {
  *context = new std::string;
  return 0;
}
int shaUpdate(void* context, const std::uint8_t* data, std::size_t len, void*) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), len);
  return 0;
}
int shaFinal(void* context, signal_buffer** output, void*) {
  auto* s = static_cast<std::string*>(context);
  unsigned char out[64];
  unsigned int outLen = 0;
  if (EVP_Digest(s->data(), s->size(), out, &outLen, EVP_sha512(), nullptr) != 1)
    return SG_ERR_UNKNOWN;
  s->clear();
  *output = signal_buffer_create(out, outLen);
  return 0;
}
void shaCleanup(void* context, void*) {
  delete static_cast<std::string*>(context);
}

int aes(int enc, signal_buffer** output, int cipher, const std::uint8_t* key, std::size_t keyLen,
        const std::uint8_t* iv, const std::uint8_t* input, std::size_t inputLen) {
  const bool cbc = cipher == SG_CIPHER_AES_CBC_PKCS5;
  if (keyLen != 32 || (!cbc && cipher != SG_CIPHER_AES_CTR_NOPADDING)) return SG_ERR_INVAL;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(inputLen + 32, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok = EVP_CipherInit_ex(ctx, cbc ? EVP_aes_256_cbc() : EVP_aes_256_ctr(), nullptr, key,
                                    iv, enc) == 1 &&
                  EVP_CipherUpdate(ctx, o, &n, input, static_cast<int>(inputLen)) == 1 &&
                  EVP_CipherFinal_ex(ctx, o + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return SG_ERR_UNKNOWN;
  *output = signal_buffer_create(o, static_cast<std::size_t>(n + m));
  return 0;
}
int encryptFn(signal_buffer** output, int cipher, const std::uint8_t* key, std::size_t keyLen,
              const std::uint8_t* iv, std::size_t, const std::uint8_t* data, std::size_t len,
              void*) {
  return aes(1, output, cipher, key, keyLen, iv, data, len);
}
int decryptFn(signal_buffer** output, int cipher, const std::uint8_t* key, std::size_t keyLen,
              const std::uint8_t* iv, std::size_t, const std::uint8_t* data, std::size_t len,
              void*) {
  return aes(0, output, cipher, key, keyLen, iv, data, len);
}

}  // namespace

KeyPair newKeyPair() {
  KeyPair pair;
  if (RAND_bytes(pair.Priv.data(), 32) != 1) throw std::runtime_error("no randomness");
  pair.Priv[0] &= 248;
  pair.Priv[31] = static_cast<std::uint8_t>((pair.Priv[31] & 127) | 64);
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, pair.Priv.data(), 32));
  std::size_t len = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.Pub.data(), &len) != 1)
    throw std::runtime_error("x25519 key");
  return pair;
}

std::string bytes(const Key32& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

std::string agree(std::string_view priv, std::string_view pub) {
  std::unique_ptr<EVP_PKEY, PKeyFree> mine(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(priv), priv.size()));
  std::unique_ptr<EVP_PKEY, PKeyFree> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(pub), pub.size()));
  if (!mine || !theirs) throw std::runtime_error("x25519 keys");
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::string out(32, '\0');
  std::size_t len = 32;
  if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1)
    throw std::runtime_error("x25519");
  return out;
}

std::string sign(std::string_view priv, std::string_view message) {
  ec_private_key* key = nullptr;
  if (curve_decode_private_point(&key, u(priv), priv.size(), signalContext()) != 0)
    throw std::runtime_error("signing key");
  signal_buffer* signature = nullptr;
  const int result =
      curve_calculate_signature(signalContext(), &signature, key, u(message), message.size());
  SIGNAL_UNREF(key);
  if (result != 0) throw std::runtime_error("sign");
  std::string out(reinterpret_cast<const char*>(signal_buffer_data(signature)),
                  signal_buffer_len(signature));
  signal_buffer_free(signature);
  return out;
}

bool verify(std::string_view pub, std::string_view message, std::string_view signature) {
  if (pub.size() != 32) return false;
  const std::string serialized = "\x05" + std::string(pub);
  ec_public_key* key = nullptr;
  if (curve_decode_point(&key, u(serialized), serialized.size(), signalContext()) != 0)
    return false;
  const int ok =
      curve_verify_signature(key, u(message), message.size(), u(signature), signature.size());
  SIGNAL_UNREF(key);
  return ok == 1;
}

void installProvider(signal_context* context) {
  signal_crypto_provider provider{};
  provider.random_func = randomBytes;
  provider.hmac_sha256_init_func = hmacInit;
  provider.hmac_sha256_update_func = hmacUpdate;
  provider.hmac_sha256_final_func = hmacFinal;
  provider.hmac_sha256_cleanup_func = hmacCleanup;
  provider.sha512_digest_init_func = shaInit;
  provider.sha512_digest_update_func = shaUpdate;
  provider.sha512_digest_final_func = shaFinal;
  provider.sha512_digest_cleanup_func = shaCleanup;
  provider.encrypt_func = encryptFn;
  provider.decrypt_func = decryptFn;
  signal_context_set_crypto_provider(context, &provider);
}

signal_context* signalContext() {
  static signal_context* const context = [] {
    signal_context* made = nullptr;
    if (signal_context_create(&made, nullptr) != 0) throw std::runtime_error("signal context");
    installProvider(made);
    return made;
  }();
  return context;
}

}  // namespace velmora::testsupport::crypto
