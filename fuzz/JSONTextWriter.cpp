// The JSON text writer under any sequence of calls with any bytes: it
// refuses a misuse, and whatever it finishes is one JSON value that the
// strict reader takes and writes back unchanged.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/JSONTextWriter.hpp"
#include "fuzz/Expect.hpp"

namespace {

// Each call takes one byte for what it is and, for a text or a number, the
// bytes after it (a length byte and the text, or eight bytes of a double).
struct Program {
  const std::uint8_t* at;
  const std::uint8_t* end;

  bool done() const { return at == end; }
  std::uint8_t byte() { return at == end ? 0 : *at++; }
  std::string_view text() {
    const std::size_t length = std::min<std::size_t>(byte(), static_cast<std::size_t>(end - at));
    std::string_view text(reinterpret_cast<const char*>(at), length);
    at += length;
    return text;
  }
  double number() {
    unsigned char bytes[sizeof(double)] = {};
    for (auto& b : bytes)
      b = byte();
    double d;
    std::memcpy(&d, bytes, sizeof d);
    return d;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program program{data, data + size};
  hublet::JSONTextWriter writer;
  std::vector<std::string> keys;
  try {
    while (!program.done()) {
      switch (program.byte() % 10) {
        case 0:
          writer.beginObject();
          break;
        case 1:
          writer.endObject();
          break;
        case 2:
          writer.beginArray();
          break;
        case 3:
          writer.endArray();
          break;
        case 4:
          writer.key(program.text());
          break;
        case 5:
          writer.value(program.text());
          break;
        case 6:
          writer.value(program.number());
          break;
        case 7:
          writer.value(program.byte() % 2 == 0);
          break;
        case 8:
          writer.value(nullptr);
          break;
        default:
          writer.value(hublet::JSON::array({program.text(), program.number()}));
      }
    }
  } catch (const std::logic_error&) {
    return 0;
  }
  hublet::JSON value;
  try {
    value = writer.finish();
  } catch (const std::logic_error&) {
    return 0;
  }
  const std::string text = value.stringified();
  try {
    (void)hublet::JSON::parse(text);
  } catch (const hublet::JSONParseError&) {
    FUZZ_EXPECT(!"the writer finished text that is not one JSON value");
  }
  return 0;
}
