// The application seal's reader on any bytes, as they come and signed by a
// key of the harness's own: it reads or refuses, and a seal it reads has
// its entries in strictly ascending order, on paths that stay inside the
// folder, and writes back to exactly the text that was signed.
#include <cstdint>
#include <string>
#include <string_view>

#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "fuzz/Expect.hpp"

using namespace parlorix::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SigningKey key = SigningKey::generate();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ApplicationSeal::parse(text, "fuzz.app");
  } catch (const std::exception&) {
  }

  // The body as the harness's key signs it, so the lines themselves are read.
  std::string body(text);
  const auto signature =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  const std::string whole = body + "signature " + hex(signature) + "\n";
  ApplicationSeal seal{"", "", key.publicKey(), {}};
  try {
    seal = ApplicationSeal::parse(whole, "fuzz.app");
  } catch (const std::exception&) {
    return 0;
  }
  FUZZ_EXPECT(seal.signedText() == body);
  for (std::size_t i = 0; i < seal.entries.size(); ++i) {
    FUZZ_EXPECT(isSealablePath(seal.entries[i].path));
    FUZZ_EXPECT(i == 0 || seal.entries[i - 1].path < seal.entries[i].path);
    FUZZ_EXPECT(seal.entry(seal.entries[i].path) == &seal.entries[i]);
  }
  return 0;
}
