#include "velmora/util/gcmutil/GCM.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "velmora/util/Format.hpp"

namespace velmora::util::gcmutil {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once for the process: the EVP_aes_*_gcm names fetch again at
// every init, a search of the providers under a global lock, and the chat
// transport seals and opens every frame with a fresh context.
struct GCMCiphers {
  EVP_CIPHER* ciphers[3] = {EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr),
                            EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr),
                            EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)};
  GCMCiphers() = default;
  ~GCMCiphers() {
    for (EVP_CIPHER* cipher : ciphers)
      EVP_CIPHER_free(cipher);
  }
  GCMCiphers(const GCMCiphers&) = delete;
  GCMCiphers& operator=(const GCMCiphers&) = delete;
};

const EVP_CIPHER* cipherFor(std::size_t keyLength) {
  static const GCMCiphers fetched;
  switch (keyLength) {
    case 16:
      return fetched.ciphers[0];
    case 24:
      return fetched.ciphers[1];
    case 32:
      return fetched.ciphers[2];
    default:
      return nullptr;
  }
}

[[noreturn]] void cipherFault(const char* what) {
  throw Error(std::string("cipher: ") + what);
}

CipherCtx begin(const Bytes& key, std::span<const std::uint8_t> nonce, bool encrypt) {
  if (nonce.size() != AEAD::NonceSize) cipherFault("incorrect nonce length given to GCM");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) cipherFault("cannot allocate a cipher context");
  const EVP_CIPHER* cipher = cipherFor(key.size());
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data())
                         : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data());
  if (ok != 1) cipherFault("cannot initialise AES-GCM");
  return ctx;
}

void addAAD(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> additionalData, bool encrypt) {
  if (additionalData.empty()) return;
  int length = 0;
  const int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &length, additionalData.data(),
                                             static_cast<int>(additionalData.size()))
                         : EVP_DecryptUpdate(ctx, nullptr, &length, additionalData.data(),
                                             static_cast<int>(additionalData.size()));
  if (ok != 1) cipherFault("cannot add additional data");
}

// Decrypts `length` bytes from in to out (which may be the same buffer) and
// checks the tag that follows them in `tag`.
void open(const Bytes& key, std::span<const std::uint8_t> nonce, const std::uint8_t* in,
          std::size_t length, const std::uint8_t* tag, std::uint8_t* out,
          std::span<const std::uint8_t> additionalData) {
  std::uint8_t tagCopy[AEAD::Overhead];
  std::memcpy(tagCopy, tag, sizeof tagCopy);
  CipherCtx ctx = begin(key, nonce, false);
  addAAD(ctx.get(), additionalData, false);
  int written = 0;
  if (length > 0 && EVP_DecryptUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) != 1)
    throw ErrOpen;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, sizeof tagCopy, tagCopy) != 1)
    cipherFault("cannot set the GCM tag");
  int finalLength = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &finalLength) != 1) throw ErrOpen;
}

}  // namespace

AEAD Prepare(std::span<const std::uint8_t> key) {
  if (!cipherFor(key.size())) {
    auto cause =
        std::make_exception_ptr(Error(format("crypto/aes: invalid key size %d", key.size())));
    throw errorf("failed to initialize AES cipher: %w", cause);
  }
  return AEAD(Bytes(key.begin(), key.end()));
}

Bytes AEAD::Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                 std::span<const std::uint8_t> additionalData) const {
  CipherCtx ctx = begin(key_, nonce, true);
  addAAD(ctx.get(), additionalData, true);
  Bytes out(plaintext.size() + Overhead);
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    cipherFault("cannot encrypt");
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalLength) != 1)
    cipherFault("cannot finish encryption");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, Overhead,
                          out.data() + plaintext.size()) != 1)
    cipherFault("cannot read the GCM tag");
  return out;
}

Bytes AEAD::Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
                 std::span<const std::uint8_t> additionalData) const {
  if (ciphertext.size() < Overhead) throw ErrOpen;
  const std::size_t length = ciphertext.size() - Overhead;
  Bytes out(length);
  open(key_, nonce, ciphertext.data(), length, ciphertext.data() + length, out.data(),
       additionalData);
  return out;
}

void AEAD::OpenInPlace(std::span<const std::uint8_t> nonce, Bytes& data,
                       std::span<const std::uint8_t> additionalData) const {
  if (data.size() < Overhead) throw ErrOpen;
  const std::size_t length = data.size() - Overhead;
  open(key_, nonce, data.data(), length, data.data() + length, data.data(), additionalData);
  data.resize(length);
}

Bytes Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::span<const std::uint8_t> plaintext,
              std::span<const std::uint8_t> additionalData) {
  return Prepare(key).Seal(iv, plaintext, additionalData);
}

Bytes Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::span<const std::uint8_t> ciphertext,
              std::span<const std::uint8_t> additionalData) {
  return Prepare(key).Open(iv, ciphertext, additionalData);
}

}  // namespace velmora::util::gcmutil
