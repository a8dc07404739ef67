/*
 * Creates, loads, stores and uses an Ed25519 private key through OpenSSL. generate() and fromPEM()
 * both pass the raw key to own(), so a SigningKey holds a non-null key that is freed with its last
 * copy. Failures are thrown as std::runtime_error.
 */
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace parlorix::platform {
namespace {

// Takes over the caller's reference; a null from key generation or PEM reading ends here as an
// exception.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) {
  if (!key) throw std::runtime_error("not an Ed25519 private key");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

}  // namespace

SigningKey SigningKey::generate() {
  return SigningKey(own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")));
}

SigningKey SigningKey::fromPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw std::runtime_error("out of memory");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Ownership is taken before the type check, so the throw below still frees a key of another
  // kind, such as RSA.
  auto owned = own(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519)
    throw std::runtime_error("not an Ed25519 private key");
  return SigningKey(owned);
}

std::string SigningKey::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) throw std::runtime_error("out of memory");
  std::string out;
  // No cipher or passphrase is given, so the PEM text holds the key unencrypted.
  if (PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and must be copied out before BIO_free.
    out.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(bio);
  if (out.empty()) throw std::runtime_error("the key cannot be written");
  return out;
}

PublicKey SigningKey::publicKey() const {
  std::array<std::uint8_t, PublicKey::size> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size())
    throw std::runtime_error("the public key cannot be read");
  return PublicKey(raw);
}

std::array<std::uint8_t, PublicKey::signatureSize> SigningKey::sign(
    std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, PublicKey::signatureSize> signature{};
  std::size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool good = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
              EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // An Ed25519 signature has 64 bytes; another length counts as failure.
  if (!good || length != signature.size()) throw std::runtime_error("signing failed");
  return signature;
}

}  // namespace parlorix::platform
