/*
 * Supplies the fixed texts of the helper's command line and hands its words to
 * ProgramOptions::answer() together with the program name and the usage. The functions share no
 * state, and only run() is given streams; the others return strings for their callers to print.
 */
#include "ParlorixBridge/HelperCommand.hpp"

#include "ParlorixCore/ProgramOptions.hpp"
#include "ParlorixCore/Version.hpp"

namespace parlorix::HelperCommand {

// No line end follows, so a caller that prints it, as McpCommand::run() does, adds its own.
std::string version() {
  return "parlorix " + std::string(ParlorixVersion::string);
}

std::string usage() {
  return "Usage: parlorix\n"
         "       parlorix mcp [status | install <app>... | uninstall <app>...] [options]\n"
         "       parlorix --help | --version\n"
         "\n"
         "parlorix is the MCP server that AI apps start: it carries their requests to\n"
         "the running Parlorix application and its answers back, over standard input\n"
         "and output. You do not run it yourself; register it with your AI app:\n"
         "\n"
         "  parlorix mcp install claude-desktop\n"
         "\n"
         "Commands:\n"
         "  mcp            register parlorix with AI apps, take it out again, or show\n"
         "                 where it stands (`parlorix mcp --help` tells more)\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n";
}

// main() prints this on standard error and exits with 2 when there are no words and standard input
// is a terminal.
std::string terminalNotice() {
  return "parlorix is the MCP server that AI apps start; it is not run by hand.\n"
         "Register it with your AI app, then restart the app:\n"
         "\n"
         "  parlorix mcp install <app>     (claude-desktop, claude-code, cursor, codex, ...)\n"
         "  parlorix mcp status            where it is registered\n"
         "\n"
         "`parlorix --help` tells more.\n";
}

int run(const std::vector<std::string>& words, std::ostream& out, std::ostream& errors) {
  return ProgramOptions::answer("parlorix", words, usage(), out, errors);
}

}  // namespace parlorix::HelperCommand
