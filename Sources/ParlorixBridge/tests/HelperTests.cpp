// The installed helper as an AI app starts it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BridgeFixtures.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"

extern char** environ;

using namespace parlorix;
using namespace parlorix::testing;

namespace {

struct Outcome {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs the helper with the given input, extra environment and words.
Outcome runHelper(const std::string& input, const std::map<std::string, std::string>& variables,
                  std::vector<std::string> words = {}) {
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
  std::vector<char*> argv{program.data()};
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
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

// What a person types: help and version on standard output, a mistake with
// the usage on standard error; none of it reads standard input or reaches
// for the application.
TEST(Helper, AnswersItsOwnWords) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string output;  // how standard output begins
    std::string error;   // how standard error begins
  };
  const std::string usage = "Usage: parlorix\n";
  const std::string mcpUsage = "Usage: parlorix mcp [status] [--path <file>]\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, "parlorix " + std::string(ParlorixVersion::string) + "\n", ""},
      {{"--verbose"}, 2, "", "parlorix: unknown option '--verbose'\n\n" + usage},
      {{"relay"}, 2, "", "parlorix: unknown command 'relay'\n\n" + usage},
      {{"mcp", "--help"}, 0, mcpUsage, ""},
      {{"mcp", "--version"}, 0, "parlorix " + std::string(ParlorixVersion::string) + "\n", ""},
      {{"mcp", "install", "-h"}, 0, "Usage: parlorix mcp install <app>...", ""},
      {{"mcp", "uninstall", "--help"}, 0, "Usage: parlorix mcp uninstall <app>...", ""},
      {{"mcp", "status", "--help"}, 0, "Usage: parlorix mcp status [--path <file>]\n", ""},
      {{"mcp", "install", "--force", "cursor"},
       2,
       "",
       "unknown option '--force'\n\nUsage: parlorix mcp install <app>..."},
      {{"mcp", "--bogus"}, 2, "", "unknown option '--bogus'\n\n" + mcpUsage},
      {{"mcp", "remove"},
       2,
       "",
       "unknown mcp command 'remove' — try install, uninstall or status\n\n" + mcpUsage},
  };
  TempFolder home;
  for (const Case& c : cases) {
    Outcome outcome = runHelper("", {{"HOME", home.path.string()}}, c.words);
    const std::string said = c.words.back();
    EXPECT_EQ(outcome.status, c.status) << said;
    EXPECT_EQ(outcome.output.substr(0, c.output.size()), c.output) << said;
    EXPECT_EQ(outcome.error.substr(0, c.error.size()), c.error) << said;
    EXPECT_EQ(outcome.output.empty(), c.output.empty()) << outcome.output;
    EXPECT_EQ(outcome.error.empty(), c.error.empty()) << outcome.error;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path));
}

// Started by hand on a terminal it says what it is for instead of waiting
// for MCP lines; with a pipe on standard input it relays, as AI apps start
// it (the test above with no application).
TEST(Helper, OnATerminalSaysHowToRegisterIt) {
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, side, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::string program = PARLORIX_HELPER;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(side);
  closeFD(out.write);
  closeFD(err.write);
  std::string output, error;
  {
    Collector collectOut(out.read), collectErr(err.read);
    output = collectOut.text();
    error = collectErr.text();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(error.substr(0, 46), "parlorix is the MCP server that AI apps start;");
  EXPECT_NE(error.find("parlorix mcp install <app>"), std::string::npos) << error;
}

}  // namespace
