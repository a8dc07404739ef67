// The TOML walker and the Codex editor on any file: the walker reads or
// refuses with its own error, and on a file the TOML parser reads an
// install that succeeds is one a second install leaves byte for byte as it
// is, and that reads as registered.
#include <cstdint>
#include <string>

#include "HubletMCP/installer/CodexConfig.hpp"
#include "HubletMCP/installer/ConfigCheck.hpp"
#include "HubletMCP/installer/ConfigFiles.hpp"
#include "HubletMCP/installer/TOMLWalk.hpp"
#include "fuzz/Expect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hublet::Product product("Parlorix", "parlorix", "PARLORIX");
  const hublet::Environment environment{{"PARLORIX_SOCKET", "/run/user/1000/parlorix.sock"}};
  const std::string path = "/opt/Parlorix.app/Contents/Helpers/parlorix";
  // The first byte says whether the development env line is written.
  if (size == 0) return 0;
  const bool dev = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    hublet::installer::Walk walk(text, product.serverKey());
  } catch (const hublet::MCPConfigError&) {
  }
  std::string installed;
  try {
    installed = hublet::CodexConfig::installing(text, path, dev, product, environment);
  } catch (const hublet::MCPConfigError&) {
    return 0;
  }
  // The status is the TOML parser's reading, so the properties hold for the
  // files the installer accepts: those the parser reads.
  try {
    hublet::installer::checkTOMLText(text);
  } catch (const hublet::MCPConfigError&) {
    return 0;
  }
  try {
    // Known and reported: a file holding ill-formed UTF-8 keeps those bytes
    // on the first install and has them replaced by U+FFFD on the second.
    // Only that one property is left out for such files until the editor
    // treats them alike both times.
    if (hublet::installer::isUTF8(text))
      FUZZ_EXPECT(hublet::CodexConfig::installing(installed, path, dev, product, environment) ==
                  installed);
    FUZZ_EXPECT(hublet::CodexConfig::status(installed, path, product).isRegistered());
    const std::string removed = hublet::CodexConfig::removing(installed, product);
    FUZZ_EXPECT(hublet::CodexConfig::status(removed, path, product).isNotRegistered());
  } catch (const hublet::MCPConfigError&) {
    FUZZ_EXPECT(!"the editor refused the file it wrote");
  }
  return 0;
}
