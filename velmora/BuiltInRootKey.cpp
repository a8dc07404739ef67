// The root key of the chat server's certificate chain that this build
// trusts. It is a build setting (PARLORIX_WHATSAPP_ROOT_KEY, 64 hex digits,
// checked when the build is configured) compiled into this one file only,
// so that a test program can be built with a key of its own in its place.
#include <string_view>

#include "velmora/ServerCert.hpp"

#ifndef PARLORIX_WHATSAPP_ROOT_KEY
#define PARLORIX_WHATSAPP_ROOT_KEY ""
#endif

namespace velmora {

namespace {

constexpr std::string_view configured = PARLORIX_WHATSAPP_ROOT_KEY;

constexpr int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool wellFormed(std::string_view hex) {
  if (hex.empty()) return true;
  if (hex.size() != 64) return false;
  for (char c : hex)
    if (nibble(c) < 0) return false;
  return true;
}

static_assert(wellFormed(configured), "PARLORIX_WHATSAPP_ROOT_KEY must be 64 hex digits");

}  // namespace

std::optional<util::keys::Key32> builtInWhatsAppRootKey() {
  if (configured.empty()) return std::nullopt;
  util::keys::Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] =
        static_cast<std::uint8_t>(nibble(configured[2 * i]) * 16 + nibble(configured[2 * i + 1]));
  return key;
}

}  // namespace velmora
