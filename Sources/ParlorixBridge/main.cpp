// The bridge helper that AI apps start as their MCP server: it carries their
// MCP lines to the running Parlorix over its socket and back.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <utility>
#include <vector>

#include "ParlorixBridge/Bridge.hpp"
#include "ParlorixBridge/McpCommand.hpp"
#include "ParlorixTransport/DevelopmentEnvironment.hpp"
#include "ParlorixTransport/EnginePaths.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  if (parlorix::McpCommand::wanted(words))
    return parlorix::McpCommand::run({words.begin() + 1, words.end()},
                                     hublet::MCPInstallContext::current(), std::cerr);
  // A closed app or engine shows as a failed write, which ends the relay.
  std::signal(SIGPIPE, SIG_IGN);
  parlorix::Bridge::Options options;
  options.socket = parlorix::EnginePaths(parlorix::DevelopmentEnvironment::current()).socket;
  return parlorix::Bridge(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, std::move(options)).run();
}
