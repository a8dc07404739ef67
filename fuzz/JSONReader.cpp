// The JSON reader on any bytes: it reads or refuses, and what it reads it
// writes back as text that reads to the same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"
#include "fuzz/Expect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hublet::JSON value;
  try {
    value = hublet::JSON::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  const std::string written = value.stringified();
  hublet::JSON again;
  try {
    again = hublet::JSON::parse(written);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"the reader refused what the writer wrote");
  }
  FUZZ_EXPECT(again.stringified() == written);
  return 0;
}
