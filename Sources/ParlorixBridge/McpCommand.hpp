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

// Runs the words after "mcp" and returns the exit status: 0 (also after
// --help or --version anywhere in the words, which print on the context's
// output and run nothing), 2 after writing a mistake in the words and the
// usage to `errors`, or 1 after writing a failed change there.
int run(const std::vector<std::string>& words, const hublet::MCPInstallContext& context,
        std::ostream& errors);

}  // namespace parlorix::McpCommand
