/*
 * Derives the keys of a media file from its media key and computes the SHA-256 digests and HMACs
 * over its bytes. The MAC check and the streaming sidecar both build on hmacSHA256 and keep only
 * the first MediaMACLength bytes of each result. A failing OpenSSL call aborts the process, so
 * callers get no error to handle.
 */
#include "velmora/client/MediaCrypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "velmora/util/Error.hpp"
#include "velmora/util/hkdfutil/HKDF.hpp"

namespace velmora {

namespace {

constexpr std::size_t SidecarWindow = 64 * 1024;
constexpr std::size_t SidecarPrefix = 16;

const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

// The type's text goes into the expansion, so one media key yields different keys for each type.
MediaKeys getMediaKeys(std::span<const std::uint8_t> mediaKey, const MediaType& type) {
  const auto expanded =
      util::hkdfutil::SHA256(mediaKey, std::nullopt, std::span(bytesOf(type), type.size()), 112);
  auto piece = [&](std::size_t from, std::size_t length) {
    return binary::Bytes(expanded.begin() + from, expanded.begin() + from + length);
  };
  // The pieces follow each other without gaps: 16 + 32 + 32 + 32 = 112 bytes, the length asked for
  // above. Their order has to match the fields of MediaKeys.
  return {piece(0, 16), piece(16, 32), piece(48, 32), piece(80, 32)};
}

struct SHA256Stream::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

SHA256Stream::SHA256Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
SHA256Stream::~SHA256Stream() = default;

void SHA256Stream::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) std::abort();
}

// Ends the stream: OpenSSL allows no update after this without a new init.
binary::Bytes SHA256Stream::final() {
  binary::Bytes out(32);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &length) != 1) std::abort();
  return out;
}

binary::Bytes sha256(std::span<const std::uint8_t> data) {
  SHA256Stream digest;
  digest.update(data);
  return digest.final();
}

// The pieces are hashed as one continuous message, so the caller needn't join them in a buffer
// first.
binary::Bytes hmacSHA256(std::span<const std::uint8_t> key,
                         std::initializer_list<std::span<const std::uint8_t>> pieces) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once.
  EVP_MAC_free(mac);
  if (!ctx) std::abort();
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  // OpenSSL reads a null key as no key given, so an empty key needs a real address with length 0.
  static const std::uint8_t none = 0;
  bool ok = EVP_MAC_init(ctx, key.empty() ? &none : key.data(), key.size(), params) == 1;
  for (const auto& piece : pieces)
    if (ok && !piece.empty()) ok = EVP_MAC_update(ctx, piece.data(), piece.size()) == 1;
  binary::Bytes out(32);
  std::size_t length = 0;
  if (ok) ok = EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  if (!ok) std::abort();
  return out;
}

bool validMediaMAC(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext,
                   std::span<const std::uint8_t> macKey, std::span<const std::uint8_t> mac) {
  // The comparison below reads MediaMACLength bytes from both sides, so a shorter MAC must be
  // turned away first. CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (mac.size() != MediaMACLength) return false;
  const auto expected = hmacSHA256(macKey, {iv, ciphertext});
  return CRYPTO_memcmp(expected.data(), mac.data(), MediaMACLength) == 0;
}

// One truncated HMAC per 64 KiB window, each preceded by 16 bytes of context. For 100000 bytes,
// the first covers the IV's start and bytes 0 to 65535, the second bytes 65520 to 99999.
binary::Bytes makeStreamingSidecar(std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> macKey,
                                   std::span<const std::uint8_t> uploaded) {
  binary::Bytes sidecar;
  std::size_t offset = 0;
  std::span<const std::uint8_t> prefix = iv.first(std::min(iv.size(), SidecarPrefix));
  // The body runs at least once, so an empty upload still gets one entry, over the prefix alone.
  // An upload of exactly 65536 bytes also gets one, as the loop condition stops it before an empty
  // window.
  do {
    const std::size_t take = std::min(SidecarWindow, uploaded.size() - offset);
    const auto window = uploaded.subspan(offset, take);
    const auto entry = hmacSHA256(macKey, {prefix, window});
    sidecar.insert(sidecar.end(), entry.begin(), entry.begin() + MediaMACLength);
    offset += take;
    if (take < SidecarWindow) break;
    // The next window starts with the last 16 bytes of this one.
    prefix = uploaded.subspan(offset - SidecarPrefix, SidecarPrefix);
  } while (offset < uploaded.size());
  return sidecar;
}

}  // namespace velmora
