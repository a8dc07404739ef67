// The bridge helper that AI apps start as their MCP server: it carries their
// MCP lines to the running Parlorix over its socket and back.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <utility>
#include <vector>

#include "ParlorixBridge/Bridge.hpp"
#include "ParlorixBridge/HelperCommand.hpp"
#include "ParlorixBridge/McpCommand.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixTransport/EnginePaths.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  if (parlorix::McpCommand::wanted(words))
    return parlorix::McpCommand::run({words.begin() + 1, words.end()},
                                     hublet::MCPInstallContext::current(), std::cerr);
  if (!words.empty()) return parlorix::HelperCommand::run(words, std::cout, std::cerr);
  // A person who starts it by hand learns what it is for; an AI app starts
  // it with pipes and gets the relay, as always.
  if (::isatty(STDIN_FILENO)) {
    std::cerr << parlorix::HelperCommand::terminalNotice() << std::flush;
    return 2;
  }
  // A closed app or engine shows as a failed write, which ends the relay.
  std::signal(SIGPIPE, SIG_IGN);
  parlorix::Bridge::Options options;
  options.socket = parlorix::EnginePaths(parlorix::DevelopmentEnvironment::current()).socket;
  return parlorix::Bridge(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, std::move(options)).run();
}
