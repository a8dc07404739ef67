// The installed helper as an AI app starts it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "BridgeFixtures.hpp"
#include "ParlorixTransport/DevelopmentEnvironment.hpp"

extern char** environ;

using namespace parlorix;
using namespace parlorix::testing;

namespace {

struct Outcome {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs the helper with the given input and extra environment.
Outcome runHelper(const std::string& input, const std::map<std::string, std::string>& variables) {
  Environment environment = DevelopmentEnvironment::process();
  for (const auto& [name, value] : variables)
    environment[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment)
    entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::string program = PARLORIX_HELPER;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << program << ": " << std::strerror(spawned);
    return {};
  }
  closeFD(in.read);
  closeFD(out.write);
  closeFD(err.write);

  Outcome outcome;
  {
    Collector output(out.read), error(err.read);
    writeAll(in.write, input);
    closeFD(in.write);
    outcome.output = output.text();
    outcome.error = error.text();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(Helper, WithNoApplicationRunningExitsWithItsClearError) {
  if (!PARLORIX_EXPECT_DEVELOPMENT)
    GTEST_SKIP() << "A release build does not honour PARLORIX_SOCKET, so the helper would look "
                    "for the user's real application.";
  TempFolder home;
  const std::string message =
      "Parlorix is not running. Start Parlorix, then restart the MCP client.";
  Outcome outcome = runHelper(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n",
      {{"PARLORIX_HOME", home.path.string()},
       {"PARLORIX_SOCKET", (home.path / "engine.sock").string()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, message + "\n");
  EXPECT_EQ(outcome.output,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + message + "\"}}\n");
}

}  // namespace
