// The bridge helper that AI apps start as their MCP server: it carries their
// MCP lines to the running Parlorix over its socket and back.
#include <unistd.h>

#include <csignal>
#include <utility>

#include "ParlorixBridge/Bridge.hpp"
#include "ParlorixTransport/DevelopmentEnvironment.hpp"
#include "ParlorixTransport/EnginePaths.hpp"

int main() {
  // A closed app or engine shows as a failed write, which ends the relay.
  std::signal(SIGPIPE, SIG_IGN);
  parlorix::Bridge::Options options;
  options.socket = parlorix::EnginePaths(parlorix::DevelopmentEnvironment::current()).socket;
  return parlorix::Bridge(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, std::move(options)).run();
}
