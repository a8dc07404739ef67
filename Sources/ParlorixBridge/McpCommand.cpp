#include "ParlorixBridge/McpCommand.hpp"

#include <ostream>

#include "ParlorixBridge/HelperCommand.hpp"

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
  // The command the words name, for the help that belongs to it.
  std::string command;
  for (const std::string& word : words) {
    if (!word.starts_with("-")) {
      command = word;
      break;
    }
  }
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h" || word == "--version") {
      std::ostream& out = context.out ? *context.out : errors;
      out << (word == "--version" ? HelperCommand::version() + "\n"
                                  : hublet::MCPInstall::usage(product(), command))
          << std::flush;
      return 0;
    }
  }
  // Every refusal of the installer is an exception whose text is the whole
  // message; what was printed before it stays printed.
  try {
    hublet::MCPInstall::run(words, product(), context);
    if (context.out) context.out->flush();
    return 0;
  } catch (const hublet::CLIUsageError& error) {
    if (context.out) context.out->flush();
    errors << error.what() << "\n\n" << hublet::MCPInstall::usage(product(), command) << std::flush;
    return 2;
  } catch (const std::exception& error) {
    if (context.out) context.out->flush();
    errors << error.what() << '\n';
  }
  errors.flush();
  return 1;
}

}  // namespace parlorix::McpCommand
