// The installed helper as an AI app starts it.
#include <gtest/gtest.h>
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
#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/ChildProcess.hpp"

using namespace parlorix;
using namespace parlorix::testing;

namespace {

// Starts the built helper as a child process and checks its exit status, standard output and
// standard error. Two of the tests go through one function that feeds the input, ends it, gathers
// both streams and hands the three results back in this struct. The terminal test starts its own
// child, because there standard input must be a pseudo-terminal and not a pipe. A status of -1
// stands for a helper that gave no exit code.
struct Outcome {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs the helper with the given input, extra environment and words.
Outcome runHelper(const std::string& input, const std::map<std::string, std::string>& variables,
                  std::vector<std::string> words = {}) {
  Environment environment = DevelopmentEnvironment::process();
  // The given variables go in last, so they replace inherited ones of the same name and do not add
  // a second entry.
  for (const auto& [name, value] : variables)
    environment[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment)
    entries.push_back(name + "=" + value);
  std::vector<std::string> argv{PARLORIX_HELPER};
  argv.insert(argv.end(), words.begin(), words.end());
  ChildProcess helper(std::move(argv), std::move(entries));
  if (!helper.started()) {
    // An ASSERT macro needs a void function, so the failure is recorded here and the empty outcome
    // goes back. Its status of -1 then fails the caller's check as well.
    ADD_FAILURE() << helper.failure();
    return {};
  }

  Outcome outcome;
  {
    Collector output(helper.output()), error(helper.error());
    writeAll(helper.input(), input);
    // A helper that reads to the end of its input sees that end only once this pipe is closed, so
    // this comes before the streams are read out.
    helper.closeInput();
    outcome.output = output.text();
    outcome.error = error.text();
  }
  outcome.status = helper.exitCode().value_or(-1);
  return outcome;
}

TEST(Helper, WithNoApplicationRunningExitsWithItsClearError) {
  if (!PARLORIX_EXPECT_DEVELOPMENT)
    GTEST_SKIP() << "A release build does not honour PARLORIX_SOCKET, so the helper would look "
                    "for the user's real application.";
  TemporaryFolder home;
  const std::string message =
      "Parlorix is not running. Start Parlorix, then restart the MCP client.";
  // The literals join into one request line ended by a newline. The socket path lies in a fresh
  // folder where nothing listens, so the connection has to fail.
  Outcome outcome = runHelper(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n",
      {{"PARLORIX_HOME", home.path.string()},
       {"PARLORIX_SOCKET", (home.path / "engine.sock").string()}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, message + "\n");
  // The client reads the failure as a JSON-RPC error carrying the id of its own request, 1, with
  // the same sentence that went to standard error.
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
  // Mistakes before `mcp` are reported with a leading "parlorix: ", those after it without. The
  // texts are only beginnings, so a longer usage still matches.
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
  TemporaryFolder home;
  for (const Case& c : cases) {
    Outcome outcome = runHelper("", {{"HOME", home.path.string()}}, c.words);
    const std::string said = c.words.back();
    EXPECT_EQ(outcome.status, c.status) << said;
    EXPECT_EQ(outcome.output.substr(0, c.output.size()), c.output) << said;
    EXPECT_EQ(outcome.error.substr(0, c.error.size()), c.error) << said;
    // An empty expected beginning matches any text. For `--verbose`, substr(0, 0) is "" whatever
    // was printed, so this comparison is what catches stray output.
    EXPECT_EQ(outcome.output.empty(), c.output.empty()) << outcome.output;
    EXPECT_EQ(outcome.error.empty(), c.error.empty()) << outcome.error;
  }
  // All cases share this one home, so a file written there by any of them shows up here.
  EXPECT_TRUE(std::filesystem::is_empty(home.path));
}

// Started by hand on a terminal it says what it is for instead of waiting
// for MCP lines; with a pipe on standard input it relays, as AI apps start
// it (the test above with no application).
TEST(Helper, OnATerminalSaysHowToRegisterIt) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The other
  // side can be opened only after grantpt and unlockpt.
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  ChildProcess helper({PARLORIX_HELPER}, childEnvironment({}), {.input = Stream::from(side)});
  ::close(side);
  ASSERT_TRUE(helper.started()) << helper.failure();
  std::string output, error;
  {
    Collector collectOut(helper.output()), collectErr(helper.error());
    output = collectOut.text();
    error = collectErr.text();
  }
  // The controlling side stays open until the helper has ended. Closing it earlier would hang up
  // the terminal under the helper.
  const auto status = helper.waitStatus();
  ::close(terminal);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_EQ(output, "");
  // 46 is the length of the expected text, so the two change together.
  EXPECT_EQ(error.substr(0, 46), "parlorix is the MCP server that AI apps start;");
  EXPECT_NE(error.find("parlorix mcp install <app>"), std::string::npos) << error;
}

}  // namespace
