// The JSON configuration rewrite of another app's file: whatever object the
// file holds, installing adds the server so that it reads as registered,
// installing again changes nothing, and removing leaves it unregistered.
#include <cstdint>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"
#include "HubletMCP/installer/MCPServerRegistration.hpp"
#include "fuzz/Expect.hpp"

namespace {

// Both ways of failing, a parse error and a value that is not an object, end at the expectation
// below. The object is returned by copy because the parsed value dies with the try block.
hublet::JSONObject reread(const std::string& text) {
  try {
    const hublet::JSON value = hublet::JSON::parse(text);
    if (const auto* object = value.objectValue()) return *object;
  } catch (const std::exception&) {
  }
  // A string literal is never null, so its negation is false and the expectation fails whenever
  // control gets here.
  FUZZ_EXPECT(!"the rewrite wrote what does not read as an object");
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hublet::MCPServerRegistration;
  const hublet::Product product("Parlorix", "parlorix", "PARLORIX");
  const hublet::Environment environment{{"PARLORIX_SOCKET", "/run/user/1000/parlorix.sock"}};
  const std::string path = "/opt/Parlorix.app/Contents/Helpers/parlorix";
  if (size == 0) return 0;
  // Only the lowest bit counts: 0x03 gives true, 0x02 false. The JSON starts at the second byte.
  const bool dev = data[0] & 1;
  hublet::JSONObject configuration;
  try {
    const hublet::JSON value =
        hublet::JSON::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const auto* object = value.objectValue();
    if (!object) return 0;
    configuration = *object;
  } catch (const std::exception&) {
    return 0;
  }
  // From here on nothing is caught, so an exception from the rewrite leaves the harness and counts
  // as a crash.
  const std::string installed = MCPServerRegistration::serialized(
      MCPServerRegistration::installing(configuration, path, dev, product, environment));
  const hublet::JSONObject back = reread(installed);
  FUZZ_EXPECT(MCPServerRegistration::status(back, path, product).isRegistered());
  // Starts from the reread object and compares text, so a change in member order or formatting
  // fails too.
  FUZZ_EXPECT(MCPServerRegistration::serialized(MCPServerRegistration::installing(
                  back, path, dev, product, environment)) == installed);
  const hublet::JSONObject removed =
      reread(MCPServerRegistration::serialized(MCPServerRegistration::removing(back, product)));
  FUZZ_EXPECT(MCPServerRegistration::status(removed, path, product).isNotRegistered());
  return 0;
}
