/*
 * Converts raw 32-byte Ed25519 keys to and from hexadecimal and checks signatures through OpenSSL;
 * bad input or a library failure gives nothing or false, not an exception.
 */
#include "ParlorixPlatform/codeidentity/PublicKey.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "ParlorixPlatform/codeidentity/Digest.hpp"

namespace parlorix::platform {

std::optional<PublicKey> PublicKey::fromHex(std::string_view text) {
  // The namespace must be spelled out, because the member fromHex hides the free function here.
  auto bytes = platform::fromHex(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::array<std::uint8_t, size> raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return PublicKey(raw);
}

std::string PublicKey::hex() const {
  return platform::hex(bytes_);
}

std::string PublicKey::fingerprint() const {
  return platform::hex(sha256(bytes_));
}

bool PublicKey::verify(std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> signature) const {
  if (signature.size() != signatureSize) return false;
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message goes in whole. Both frees
  // below accept null.
  bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                               message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return good;
}

}  // namespace parlorix::platform
