#include "ParlorixBridge/McpCommand.hpp"

#include <ostream>

namespace parlorix::McpCommand {

const hublet::Product& product() {
  static const hublet::Product parlorix("Parlorix", "parlorix", "PARLORIX");
  return parlorix;
}

bool wanted(const std::vector<std::string>& words) {
  return !words.empty() && words.front() == "mcp";
}

int run(const std::vector<std::string>& words, const hublet::MCPInstallContext& context,
        std::ostream& errors) {
  // Every refusal of the installer is an exception whose text is the whole
  // message; what was printed before it stays printed.
  try {
    hublet::MCPInstall::run(words, product(), context);
    if (context.out) context.out->flush();
    return 0;
  } catch (const std::exception& error) {
    if (context.out) context.out->flush();
    errors << error.what() << '\n';
  }
  errors.flush();
  return 1;
}

}  // namespace parlorix::McpCommand
