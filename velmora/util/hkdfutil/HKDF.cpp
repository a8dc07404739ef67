#include "velmora/util/hkdfutil/HKDF.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::util::hkdfutil {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "velmora: failed to expand key: %s\n", what);
  std::abort();
}

}  // namespace

std::vector<std::uint8_t> SHA256(std::span<const std::uint8_t> key,
                                 std::optional<std::span<const std::uint8_t>> salt,
                                 std::span<const std::uint8_t> info, std::uint8_t length) {
  std::vector<std::uint8_t> out(length);
  if (length == 0) return out;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) fatal("HKDF is not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) fatal("cannot allocate an HKDF context");

  // OpenSSL refuses an empty key buffer pointer, so an empty key points at a
  // dummy byte with length zero.
  static std::uint8_t empty = 0;
  auto bytes = [](std::span<const std::uint8_t> s) {
    return const_cast<std::uint8_t*>(s.empty() ? &empty : s.data());
  };
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(key), key.size());
  if (salt && !salt->empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(*salt), salt->size());
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) fatal("HKDF derivation failed");
  return out;
}

}  // namespace velmora::util::hkdfutil
