#include "velmora/util/cbcutil/CBC.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "velmora/util/Error.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::util::cbcutil {
namespace {

constexpr std::size_t BlockSize = 16;

const EVP_CIPHER* cipherFor(std::size_t keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw Error(format("crypto/aes: invalid key size %d", keyLength));
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs raw CBC (no padding of OpenSSL's own) over whole blocks, in place
// when in and out are the same.
void run(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key,
         std::span<const std::uint8_t> iv, bool encrypt, const std::uint8_t* in, std::size_t length,
         std::uint8_t* out) {
  if (iv.size() != BlockSize) throw Error("cipher: IV length must equal block size");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt) != 1)
    throw Error("cipher: cannot initialise AES-CBC");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  if (length > 0 && EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) != 1)
    throw Error("cipher: AES-CBC failed");
  int finalLength = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + written, &finalLength) != 1)
    throw Error("cipher: AES-CBC failed");
}

}  // namespace

Bytes Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              Bytes ciphertext) {
  const EVP_CIPHER* cipher = cipherFor(key.size());
  if (ciphertext.empty() || ciphertext.size() % BlockSize != 0)
    throw Error(
        format("ciphertext isn't a multiple of block size: %d / %d", ciphertext.size(), BlockSize));
  run(cipher, key, iv, false, ciphertext.data(), ciphertext.size(), ciphertext.data());
  const std::size_t padding = ciphertext.back();
  if (padding > ciphertext.size())
    throw Error(format("padding is greater then the length: %d / %d", padding, ciphertext.size()));
  ciphertext.resize(ciphertext.size() - padding);
  return ciphertext;
}

Bytes Encrypt(std::span<const std::uint8_t> key, std::optional<std::span<const std::uint8_t>> iv,
              std::span<const std::uint8_t> plaintext) {
  const EVP_CIPHER* cipher = cipherFor(key.size());
  const std::size_t padding = BlockSize - plaintext.size() % BlockSize;
  const std::size_t whole = plaintext.size() - plaintext.size() % BlockSize;
  const std::size_t prefix = iv ? 0 : BlockSize;
  const std::size_t length = plaintext.size() + padding;

  Bytes out;
  out.reserve(prefix + length + 10);
  out.resize(prefix + length);
  std::uint8_t randomIV[BlockSize];
  std::span<const std::uint8_t> useIV;
  if (iv) {
    useIV = *iv;
  } else {
    keys::SecureRandom(randomIV, sizeof randomIV);
    std::memcpy(out.data(), randomIV, sizeof randomIV);
    useIV = std::span<const std::uint8_t>(randomIV, sizeof randomIV);
  }
  // Full blocks are read straight from the input; only the last block is
  // assembled apart with its padding.
  std::uint8_t last[BlockSize];
  if (plaintext.size() > whole)
    std::memcpy(last, plaintext.data() + whole, plaintext.size() - whole);
  std::memset(last + (plaintext.size() - whole), static_cast<int>(padding), padding);
  std::uint8_t* body = out.data() + prefix;
  if (whole > 0) run(cipher, key, useIV, true, plaintext.data(), whole, body);
  std::span<const std::uint8_t> chain =
      whole > 0 ? std::span<const std::uint8_t>(body + whole - BlockSize, BlockSize) : useIV;
  std::uint8_t chainCopy[BlockSize];
  std::memcpy(chainCopy, chain.data(), BlockSize);
  run(cipher, key, std::span<const std::uint8_t>(chainCopy, BlockSize), true, last, BlockSize,
      body + whole);
  return out;
}

}  // namespace velmora::util::cbcutil
