// The JSON reader on any bytes: it reads or refuses, and what it reads it
// writes back as text that reads to the same value. Under a memory limit it
// reads the same value or refuses: for the size of the value only where the
// value it would build is large, otherwise with the reason it gives without
// a limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"
#include "fuzz/Expect.hpp"

namespace {

constexpr std::string_view tooLarge = "a value too large to hold in memory";

// Limits from one per byte of text, which most documents pass, to well above
// what a document of small values takes.
void checkLimits(std::string_view text, const std::optional<hublet::JSON>& whole,
                 const std::optional<hublet::JSONParseError>& refused) {
  for (const std::size_t perByte : {1, 8, 24, 160}) {
    const std::size_t limit = perByte * text.size() + (perByte == 160 ? 1024 : 0);
    try {
      const hublet::JSON limited = hublet::JSON::parse(text, limit);
      FUZZ_EXPECT(whole && limited.stringified() == whole->stringified());
    } catch (const hublet::JSONParseError& error) {
      if (error.message() == tooLarge) {
        // The limit was met first, at a place the reader had reached.
        FUZZ_EXPECT(error.offset() <= text.size());
        FUZZ_EXPECT(whole || refused->offset() >= error.offset());
        // 160 bytes a byte and 1 KiB more hold every value any text makes
        // (an opening bracket, one byte, is a value and an array).
        FUZZ_EXPECT(perByte != 160);
      } else {
        FUZZ_EXPECT(refused && *refused == error);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<hublet::JSON> value;
  std::optional<hublet::JSONParseError> refused;
  try {
    value = hublet::JSON::parse(text);
  } catch (const hublet::JSONParseError& error) {
    refused = error;
  }
  checkLimits(text, value, refused);
  if (!value) return 0;
  const std::string written = value->stringified();
  hublet::JSON again;
  try {
    again = hublet::JSON::parse(written);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"the reader refused what the writer wrote");
  }
  FUZZ_EXPECT(again.stringified() == written);
  return 0;
}
