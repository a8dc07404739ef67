// Another app's configuration as the installer reads, edits and reads back
// whatever bytes the file holds: a file it accepts, it edits into one it
// accepts again and that reads as registered; a second install changes
// nothing; and removing the server from a file that already had a server
// list gives back the file byte for byte.
#include <cstdint>
#include <optional>
#include <string>

#include "HubletJSON/JSON.hpp"
#include "HubletMCP/installer/MCPInstall.hpp"
#include "fuzz/Expect.hpp"

namespace {

using hublet::MCPConfigError;
using hublet::MCPConfigFile;
using hublet::MCPConfigFormat;

// Removing keeps the server list, emptied when ours was its only entry, so
// a file comes back byte for byte when it already had the list. A list that
// install added stays behind, empty, and an empty list with a line end
// inside comes back as "{}": both are left out of the byte-for-byte
// property.
bool restorable(const std::string& text) {
  hublet::JSONObjectSpan top = hublet::JSON::objectSpan(text);
  for (const auto& member : top.members) {
    if (member.key != "mcpServers") continue;
    const std::string value = text.substr(member.valueBegin, member.valueEnd - member.valueBegin);
    if (value.empty() || value.front() != '{') return false;
    if (!hublet::JSON::objectSpan(value).members.empty()) return true;
    return value.find('\n') == std::string::npos;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hublet::Product product("Parlorix", "parlorix", "PARLORIX");
  const hublet::Environment environment{{"PARLORIX_SOCKET", "/run/user/1000/parlorix.sock"}};
  const std::string path = "/opt/Parlorix.app/Contents/Helpers/parlorix";
  // The first byte picks the format and whether the development entry is
  // written.
  if (size == 0) return 0;
  const bool dev = data[0] & 1;
  const MCPConfigFormat format = data[0] & 2 ? MCPConfigFormat::toml : MCPConfigFormat::json;
  const std::string location = format == MCPConfigFormat::toml ? "config.toml" : "mcp.json";
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::optional<MCPConfigFile> file;
  try {
    file.emplace(text, format, location);
  } catch (const MCPConfigError&) {
    return 0;
  }
  const bool wasRegistered = !file->status(path, product).isNotRegistered();
  std::string installed;
  try {
    installed = file->installing(path, dev, product, environment);
  } catch (const MCPConfigError&) {
    return 0;
  }
  try {
    const MCPConfigFile again(installed, format, location);
    FUZZ_EXPECT(again.status(path, product).isRegistered());
    FUZZ_EXPECT(again.installing(path, dev, product, environment) == installed);
    const std::string removed = again.removing(product);
    FUZZ_EXPECT(MCPConfigFile(removed, format, location).status(path, product).isNotRegistered());
    if (!wasRegistered && !text.empty() && (format == MCPConfigFormat::toml || restorable(text))) {
      FUZZ_EXPECT(removed == text);
    }
  } catch (const MCPConfigError&) {
    FUZZ_EXPECT(!"the installer refused the file it wrote");
  }
  return 0;
}
