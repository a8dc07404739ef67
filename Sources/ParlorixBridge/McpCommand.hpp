// The helper's own command line: `parlorix mcp [status|install|uninstall]`
// registers the helper as an MCP server in the AI apps' settings, removes
// it, or reports where it stands. The application's integrations pane runs
// it and reads its report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "HubletMCP/installer/MCPInstall.hpp"

namespace parlorix::McpCommand {

// How the helper names itself in the AI apps' settings.
const hublet::Product& product();

// The words after the program's name ask for this command.
bool wanted(const std::vector<std::string>& words);

// Runs the words after "mcp" and returns the exit status: 0, or 1 after
// writing the failure to `errors`.
int run(const std::vector<std::string>& words, const hublet::MCPInstallContext& context,
        std::ostream& errors);

}  // namespace parlorix::McpCommand
