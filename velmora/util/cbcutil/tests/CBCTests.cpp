#include "velmora/util/cbcutil/CBC.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "velmora/util/Error.hpp"

namespace velmora::util::cbcutil {
namespace {

const Bytes Key(32, 0x42);
const Bytes IV(16, 0x24);

// Raw one-block AES-256-CBC encryption, to forge ciphertexts with a chosen
// last byte.
Bytes encryptBlock(const Bytes& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, Key.data(), IV.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(16);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(CBC, PadsAndRoundTrips) {
  struct Case {
    std::size_t length;
    std::size_t expected;
  };
  for (const Case c : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{33, 48}}) {
    Bytes plaintext(c.length);
    for (std::size_t i = 0; i < c.length; ++i)
      plaintext[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes sealed = Encrypt(Key, std::span<const std::uint8_t>(IV), plaintext);
    EXPECT_EQ(sealed.size(), c.expected) << c.length;
    EXPECT_GE(sealed.capacity(), sealed.size() + 10);
    EXPECT_EQ(Decrypt(Key, IV, sealed), plaintext) << c.length;

    const Bytes withIV = Encrypt(Key, std::nullopt, plaintext);
    ASSERT_EQ(withIV.size(), c.expected + 16);
    const Bytes randomIV(withIV.begin(), withIV.begin() + 16);
    EXPECT_EQ(Decrypt(Key, randomIV, Bytes(withIV.begin() + 16, withIV.end())), plaintext);
  }
}

TEST(CBC, PaddingAndSizeErrors) {
  Bytes block(16, 1);
  block[15] = 17;
  try {
    Decrypt(Key, IV, encryptBlock(block));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "padding is greater then the length: 17 / 16");
  }
  block[15] = 0;
  EXPECT_EQ(Decrypt(Key, IV, encryptBlock(block)), block);

  for (std::size_t length : {0u, 15u, 17u}) {
    try {
      Decrypt(Key, IV, Bytes(length));
      ADD_FAILURE() << length;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "ciphertext isn't a multiple of block size: " + std::to_string(length) + " / 16");
    }
  }
  EXPECT_THROW(Decrypt(Bytes(10), IV, Bytes(16)), Error);
}

}  // namespace
}  // namespace velmora::util::cbcutil
