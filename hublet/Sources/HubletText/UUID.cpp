/*
 * Fills sixteen bytes from the kernel, stamps the version and variant bits into them, and writes
 * them as hex text on request.
 */
#include "HubletText/UUID.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace hublet {

std::array<std::uint8_t, 16> randomUUIDBytes() {
  std::array<std::uint8_t, 16> bytes;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is filled.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes");
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this byte's first hex digit is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string randomUUID(LetterCase letters) {
  const auto bytes = randomUUIDBytes();
  const char* digits = letters == LetterCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace hublet
