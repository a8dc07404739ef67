#include "velmora/util/keys/WAVersionContainer.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::util::keys {

std::string WAVersionContainer::String() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::array<std::uint8_t, 16> WAVersionContainer::Hash() const {
  const std::string text = String();
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    std::fputs("velmora: MD5 is not available\n", stderr);
    std::abort();
  }
  return digest;
}

const WAVersionContainer& CurrentVersion() {
  static const WAVersionContainer version{2, 3000, 1052556849};
  return version;
}

const std::array<std::uint8_t, 16>& CurrentVersionHash() {
  static const std::array<std::uint8_t, 16> hash = CurrentVersion().Hash();
  return hash;
}

}  // namespace velmora::util::keys
