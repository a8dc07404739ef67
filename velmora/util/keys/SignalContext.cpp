#include "velmora/util/keys/SignalContext.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal_protocol.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmora::util::keys {
namespace {

int randomBytes(std::uint8_t* data, std::size_t len, void*) {
  if (len == 0) return SG_SUCCESS;
  return RAND_bytes(data, static_cast<int>(len)) == 1 ? SG_SUCCESS : SG_ERR_UNKNOWN;
}

// Fetching HMAC and its digest by name takes the library's global locks and
// a property search, and one message's decryption runs a dozen HMACs. Each
// thread keeps one keyless context with the digest set, and copies it; the
// contexts finished with are kept for the thread's next HMACs (a few at
// most), since making and freeing one was a share of every message's cost.
// A kept context is keyed anew at its next use (EVP_MAC_init replaces the
// key), and the key it held is cleansed when the thread frees it.
struct HMACContexts {
  static constexpr std::size_t Kept = 4;
  EVP_MAC_CTX* keyless = nullptr;
  EVP_MAC_CTX* kept[Kept] = {};
  std::size_t count = 0;

  HMACContexts() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return;
    keyless = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!keyless) return;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(keyless, params) != 1) {
      EVP_MAC_CTX_free(keyless);
      keyless = nullptr;
    }
  }
  ~HMACContexts() {
    for (std::size_t i = 0; i < count; ++i)
      EVP_MAC_CTX_free(kept[i]);
    EVP_MAC_CTX_free(keyless);
  }
  HMACContexts(const HMACContexts&) = delete;
  HMACContexts& operator=(const HMACContexts&) = delete;

  EVP_MAC_CTX* take() {
    if (count > 0) return kept[--count];
    return keyless ? EVP_MAC_CTX_dup(keyless) : nullptr;
  }
  void giveBack(EVP_MAC_CTX* ctx) {
    if (count < Kept) {
      kept[count++] = ctx;
      return;
    }
    EVP_MAC_CTX_free(ctx);
  }
};

HMACContexts& hmacContexts() {
  thread_local HMACContexts contexts;
  return contexts;
}

int hmacInit(void** context, const std::uint8_t* key, std::size_t keyLen, void*) {
  HMACContexts& contexts = hmacContexts();
  EVP_MAC_CTX* ctx = contexts.take();
  if (!ctx) return contexts.keyless ? SG_ERR_NOMEM : SG_ERR_UNKNOWN;
  if (EVP_MAC_init(ctx, key, keyLen, nullptr) != 1) {
    EVP_MAC_CTX_free(ctx);
    return SG_ERR_UNKNOWN;
  }
  *context = ctx;
  return SG_SUCCESS;
}

int hmacUpdate(void* context, const std::uint8_t* data, std::size_t len, void*) {
  return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(context), data, len) == 1 ? SG_SUCCESS
                                                                            : SG_ERR_UNKNOWN;
}

int hmacFinal(void* context, signal_buffer** output, void*) {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  std::size_t outLen = 0;
  if (EVP_MAC_final(static_cast<EVP_MAC_CTX*>(context), out, &outLen, sizeof out) != 1)
    return SG_ERR_UNKNOWN;
  *output = signal_buffer_create(out, outLen);
  return *output ? SG_SUCCESS : SG_ERR_NOMEM;
}

void hmacCleanup(void* context, void*) {
  if (context) hmacContexts().giveBack(static_cast<EVP_MAC_CTX*>(context));
}

int sha512Init(void** context, void*) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return SG_ERR_NOMEM;
  if (EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return SG_ERR_UNKNOWN;
  }
  *context = ctx;
  return SG_SUCCESS;
}

int sha512Update(void* context, const std::uint8_t* data, std::size_t len, void*) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), data, len) == 1 ? SG_SUCCESS
                                                                             : SG_ERR_UNKNOWN;
}

int sha512Final(void* context, signal_buffer** output, void*) {
  auto* ctx = static_cast<EVP_MD_CTX*>(context);
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (EVP_DigestFinal_ex(ctx, out, &outLen) != 1) return SG_ERR_UNKNOWN;
  // The library reuses the context after a final.
  if (EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) != 1) return SG_ERR_UNKNOWN;
  *output = signal_buffer_create(out, outLen);
  return *output ? SG_SUCCESS : SG_ERR_NOMEM;
}

void sha512Cleanup(void* context, void*) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

// Fetched once for the process: an implicit fetch at every init (what the
// EVP_aes_* names give) searches the providers under a global lock.
struct AESCiphers {
  static constexpr const char* names[2][3] = {{"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"},
                                              {"AES-128-CTR", "AES-192-CTR", "AES-256-CTR"}};
  EVP_CIPHER* ciphers[2][3] = {};
  AESCiphers() {
    for (int mode = 0; mode < 2; ++mode)
      for (int size = 0; size < 3; ++size)
        ciphers[mode][size] = EVP_CIPHER_fetch(nullptr, names[mode][size], nullptr);
  }
  ~AESCiphers() {
    for (auto& mode : ciphers)
      for (EVP_CIPHER* cipher : mode)
        EVP_CIPHER_free(cipher);
  }
  AESCiphers(const AESCiphers&) = delete;
  AESCiphers& operator=(const AESCiphers&) = delete;
};

const EVP_CIPHER* aesCipher(int cipher, std::size_t keyLen) {
  static const AESCiphers fetched;
  int mode = 0;
  if (cipher == SG_CIPHER_AES_CBC_PKCS5) {
    mode = 0;
  } else if (cipher == SG_CIPHER_AES_CTR_NOPADDING) {
    mode = 1;
  } else {
    return nullptr;
  }
  switch (keyLen) {
    case 16:
      return fetched.ciphers[mode][0];
    case 24:
      return fetched.ciphers[mode][1];
    case 32:
      return fetched.ciphers[mode][2];
  }
  return nullptr;
}

int aes(bool encrypt, signal_buffer** output, int cipher, const std::uint8_t* key,
        std::size_t keyLen, const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* input,
        std::size_t inputLen) {
  const EVP_CIPHER* evpCipher = aesCipher(cipher, keyLen);
  if (!evpCipher || ivLen != 16) return SG_ERR_INVAL;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return SG_ERR_NOMEM;
  int result = SG_ERR_UNKNOWN;
  signal_buffer* buffer = signal_buffer_alloc(inputLen + EVP_MAX_BLOCK_LENGTH);
  int written = 0;
  int finalWritten = 0;
  if (!buffer) {
    result = SG_ERR_NOMEM;
  } else if (EVP_CipherInit_ex(ctx, evpCipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, cipher == SG_CIPHER_AES_CBC_PKCS5 ? 1 : 0) == 1 &&
             EVP_CipherUpdate(ctx, signal_buffer_data(buffer), &written, input,
                              static_cast<int>(inputLen)) == 1 &&
             EVP_CipherFinal_ex(ctx, signal_buffer_data(buffer) + written, &finalWritten) == 1) {
    *output = signal_buffer_create(signal_buffer_data(buffer),
                                   static_cast<std::size_t>(written + finalWritten));
    result = *output ? SG_SUCCESS : SG_ERR_NOMEM;
  }
  if (buffer) signal_buffer_bzero_free(buffer);
  EVP_CIPHER_CTX_free(ctx);
  return result;
}

int encrypt(signal_buffer** output, int cipher, const std::uint8_t* key, std::size_t keyLen,
            const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* plaintext,
            std::size_t plaintextLen, void*) {
  return aes(true, output, cipher, key, keyLen, iv, ivLen, plaintext, plaintextLen);
}

int decrypt(signal_buffer** output, int cipher, const std::uint8_t* key, std::size_t keyLen,
            const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* ciphertext,
            std::size_t ciphertextLen, void*) {
  return aes(false, output, cipher, key, keyLen, iv, ivLen, ciphertext, ciphertextLen);
}

std::recursive_mutex& libraryLock() {
  static std::recursive_mutex lock;
  return lock;
}

void lockLibrary(void*) {
  libraryLock().lock();
}
void unlockLibrary(void*) {
  libraryLock().unlock();
}

signal_context* makeContext() {
  signal_context* context = nullptr;
  if (signal_context_create(&context, nullptr) != 0) {
    std::fputs("velmora: cannot create the Signal context\n", stderr);
    std::abort();
  }
  signal_crypto_provider provider{};
  provider.random_func = randomBytes;
  provider.hmac_sha256_init_func = hmacInit;
  provider.hmac_sha256_update_func = hmacUpdate;
  provider.hmac_sha256_final_func = hmacFinal;
  provider.hmac_sha256_cleanup_func = hmacCleanup;
  provider.sha512_digest_init_func = sha512Init;
  provider.sha512_digest_update_func = sha512Update;
  provider.sha512_digest_final_func = sha512Final;
  provider.sha512_digest_cleanup_func = sha512Cleanup;
  provider.encrypt_func = encrypt;
  provider.decrypt_func = decrypt;
  signal_context_set_crypto_provider(context, &provider);
  signal_context_set_locking_functions(context, lockLibrary, unlockLibrary);
  return context;
}

}  // namespace

signal_context* SignalContext() {
  static signal_context* const context = makeContext();
  return context;
}

void SecureRandom(std::uint8_t* data, std::size_t length) {
  if (length == 0) return;
  if (RAND_bytes(data, static_cast<int>(length)) != 1) {
    std::fputs("velmora: the cryptographic random source failed\n", stderr);
    std::abort();
  }
}

std::string SignalErrorText(int code) {
  switch (code) {
    case SG_ERR_NOMEM:
      return "out of memory";
    case SG_ERR_INVAL:
      return "invalid argument";
    case SG_ERR_DUPLICATE_MESSAGE:
      return "duplicate message";
    case SG_ERR_INVALID_KEY:
      return "invalid key";
    case SG_ERR_INVALID_KEY_ID:
      return "invalid key id";
    case SG_ERR_INVALID_MAC:
      return "invalid MAC";
    case SG_ERR_INVALID_MESSAGE:
      return "invalid message";
    case SG_ERR_INVALID_VERSION:
      return "invalid version";
    case SG_ERR_LEGACY_MESSAGE:
      return "legacy message";
    case SG_ERR_NO_SESSION:
      return "no session";
    case SG_ERR_STALE_KEY_EXCHANGE:
      return "stale key exchange";
    case SG_ERR_UNTRUSTED_IDENTITY:
      return "untrusted identity";
    case SG_ERR_VRF_SIG_VERIF_FAILED:
      return "signature verification failed";
    case SG_ERR_INVALID_PROTO_BUF:
      return "invalid protocol buffer";
    default:
      return "Signal error " + std::to_string(code);
  }
}

}  // namespace velmora::util::keys
