// The random padding inside every Signal-encrypted message.
#include "velmora/client/MessagePadding.hpp"

#include "velmora/client/Errors.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora {

using binary::Bytes;

// An empty buffer has no count byte to read, so it fails here instead of reaching back().
bool isValidPadding(const Bytes& plaintext) {
  if (plaintext.empty()) return false;
  const std::uint8_t n = plaintext.back();
  // Checked first because size() - n is unsigned: two bytes ending in 5 would wrap, and the loop
  // below would not run.
  if (n > plaintext.size()) return false;
  for (std::size_t i = plaintext.size() - n; i < plaintext.size(); ++i)
    if (plaintext[i] != n) return false;
  return true;
}

Bytes unpadMessage(Bytes plaintext, std::int64_t version) {
  if (version == 3) return plaintext;
  if (plaintext.empty()) throw Error("plaintext is empty");
  if (!isValidPadding(plaintext)) throw Error("plaintext doesn't have expected padding");
  // Twenty bytes ending in four 4s come back as sixteen.
  plaintext.resize(plaintext.size() - plaintext.back());
  return plaintext;
}

Bytes padMessage(Bytes plaintext) {
  std::uint8_t random = 0;
  util::keys::SecureRandom(&random, 1);
  std::uint8_t n = random & 0x0F;
  // A zero draw becomes fifteen, so at least one count byte is always appended.
  if (n == 0) n = 0x0F;
  plaintext.insert(plaintext.end(), n, n);
  return plaintext;
}

}  // namespace velmora
