// The update feed's reader on any bytes: it reads or refuses, an archive it
// reads is an https address, and what it reads it writes back as a feed
// that reads to the same manifest.
#include <cstdint>
#include <string_view>

#include "Renovo/UpdateManifest.hpp"
#include "fuzz/Expect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  renovo::UpdateManifest manifest;
  try {
    manifest = renovo::UpdateManifest::decode(std::span(data, size));
  } catch (const renovo::ManifestDecodingError&) {
    return 0;
  }
  if (manifest.archive) FUZZ_EXPECT(renovo::isWebAddress(*manifest.archive));
  try {
    FUZZ_EXPECT(renovo::UpdateManifest::decode(manifest.encoded()) == manifest);
  } catch (const renovo::ManifestDecodingError&) {
    FUZZ_EXPECT(!"the reader refused what the writer wrote");
  }
  return 0;
}
