// The helper's `mcp` command over a temporary home folder: the report the
// integrations pane reads, the files it writes, and what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "BridgeFixtures.hpp"
#include "ParlorixBridge/McpCommand.hpp"
#include "Tests/support/ChildProcess.hpp"

// Runs the `mcp` command against a throwaway home and compares its reports and the written files
// with exact texts. Most tests call the command in-process through the fixture, which points home,
// working directory and executable path at test values and captures both output streams. The last
// one starts the real helper and passes the temporary home through its environment. Within a test
// the files persist from one run to the next, which is how repeated installs, a later status and
// an uninstall are checked, while the captured text is that of the latest run only.
extern char** environ;

namespace parlorix {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns as they are. A file that cannot be opened reads as an empty
// string, just like an empty one, so absence is checked with fs::exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the command runs.
  std::ofstream(path, std::ios::binary) << bytes;
}

struct McpCommandTest : ::testing::Test {
  testing::TemporaryFolder home;
  // Built from `home`, so it has to be declared after it: members are initialised in order of
  // declaration.
  fs::path project = home.path / "project";
  // The tests expect this path word for word in reports and config files.
  std::string executable = "/opt/Parlorix/Contents/Helpers/parlorix";
  std::ostringstream out;
  std::ostringstream errors;

  McpCommandTest() { fs::create_directories(project); }

  int run(std::vector<std::string> words) {
    // Both streams are emptied first, so an expectation after a second run does not see the text
    // of the first.
    out.str("");
    errors.str("");
    hublet::MCPInstallContext context;
    context.home = home.path.string();
    context.workingDirectory = project.string();
    context.executablePath = executable;
    context.out = &out;
    return McpCommand::run(words, context, errors);
  }
  fs::path cursorFile() const { return home.path / ".cursor" / "mcp.json"; }
  fs::path codexFile() const { return home.path / ".codex" / "config.toml"; }
};

TEST_F(McpCommandTest, StatusListsEveryClientInItsColumn) {
  // No words at all and `status cursor` give the same full report: naming a client does not narrow
  // it. Finding no config file is not an error, so the status is 0. The longest name has 26
  // characters and the second column starts 29 after the start of the name, so "Cursor" is
  // followed by 23 spaces.
  for (auto words : {std::vector<std::string>{}, std::vector<std::string>{"status", "cursor"}}) {
    ASSERT_EQ(run(words), 0) << errors.str();
    auto path = [&](const fs::path& p) { return p.string(); };
    EXPECT_EQ(out.str(),
              "Parlorix MCP server: " + executable + "\n\n" +
                  "  Claude Desktop               no config file at " +
                  path(home.path / ".config/Claude/claude_desktop_config.json") + "\n" +
                  "  Claude Code                  no config file at " +
                  path(home.path / ".claude.json") + "\n" +
                  "  Claude Code (this project)   no config file at " +
                  path(project / ".mcp.json") + "\n" +
                  "  Cursor                       no config file at " + path(cursorFile()) + "\n" +
                  "  Codex                        no config file at " + path(codexFile()) + "\n");
  }
}

TEST_F(McpCommandTest, InstallWritesTheEntryAndLeavesNoCopyBehind) {
  spit(cursorFile(), "{\"theirs\": 1}\n");
  ASSERT_EQ(run({"install", "cursor"}), 0) << errors.str();
  EXPECT_EQ(out.str(), "Registered Parlorix in Cursor → " + cursorFile().string() +
                           "\nRestart Cursor to pick up the change.\n");
  // The member is added in the file's own text, which stays on one line.
  const std::string written = "{\"theirs\": 1,\"mcpServers\": {\"parlorix\":{\"command\":\"" +
                              executable + "\",\"args\":[]}}}\n";
  EXPECT_EQ(slurp(cursorFile()), written);

  // Installing again must leave the bytes as they are, with no second entry and no new layout.
  ASSERT_EQ(run({"install", "cursor"}), 0);
  EXPECT_EQ(slurp(cursorFile()), written);
  // The old file holds the person's tokens: no copy of it stays beside.
  EXPECT_EQ(std::distance(fs::directory_iterator(cursorFile().parent_path()), {}), 1);

  ASSERT_EQ(run({"status"}), 0);
  EXPECT_NE(out.str().find("  Cursor                       registered\n"), std::string::npos);
}

TEST_F(McpCommandTest, DryRunPrintsTheTableAndWritesNothing) {
  ASSERT_EQ(run({"install", "codex", "--dry-run"}), 0) << errors.str();
  EXPECT_EQ(out.str(), "Codex — would write to " + codexFile().string() +
                           ":\n[mcp_servers.parlorix]\ncommand = \"" + executable +
                           "\"\nargs = []\n");
  // Not even the folder may appear, so a dry run has to stop before it creates the parent
  // directories.
  EXPECT_FALSE(fs::exists(codexFile()));
  EXPECT_FALSE(fs::exists(codexFile().parent_path()));
}

TEST_F(McpCommandTest, CrlfTomlRoundTripsByteForByte) {
  const std::string original = "# mine\r\nmodel = \"o3\"\r\n\r\n[tools]\r\nweb = true\r\n";
  spit(codexFile(), original);
  ASSERT_EQ(run({"install", "codex"}), 0) << errors.str();
  std::string installed = slurp(codexFile());
  // The new table takes the file's own line ending and is set off by one blank line, the leading
  // "\r\n". Uninstall has to take that blank line away too, or the last comparison with the
  // original fails.
  EXPECT_EQ(installed, original + "\r\n[mcp_servers.parlorix]\r\ncommand = \"" + executable +
                           "\"\r\nargs = []\r\n");
  ASSERT_EQ(run({"install", "codex"}), 0);
  EXPECT_EQ(slurp(codexFile()), installed);
  ASSERT_EQ(run({"uninstall", "codex"}), 0) << errors.str();
  EXPECT_EQ(out.str(), "Removed Parlorix from Codex → " + codexFile().string() + "\n");
  EXPECT_EQ(slurp(codexFile()), original);
}

TEST_F(McpCommandTest, MistakesAndRefusalsChangeNothing) {
  const std::string listing =
      "  claude-desktop         Claude Desktop\n"
      "  claude-code            Claude Code\n"
      "  claude-code-project    Claude Code (this project)\n"
      "  cursor                 Cursor\n"
      "  codex                  Codex\n";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // In the first case a valid client comes before the unknown one, yet no Cursor file may appear:
  // all names are checked before anything is written.
  const Case cases[] = {
      {{"install", "cursor", "nosuch"}, "unknown client 'nosuch' — choose one of:\n" + listing},
      {{"install"}, "`parlorix mcp install` needs a client:\n" + listing},
      {{"install", "cursor", "--path"}, "--path needs a file\n"},
      {{"install", "--force", "cursor"}, "unknown option '--force'\n"},
      {{"frobnicate"}, "unknown mcp command 'frobnicate' — try install, uninstall or status\n"},
  };
  // A mistake in the words is answered with the usage of the command, and
  // status 2.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.words), 2);
    // A mistake after `install` shows the usage of that subcommand. For `frobnicate` the name is
    // empty, which asks for the general usage.
    const std::string command = c.words.front() == "install" ? "install" : "";
    EXPECT_EQ(errors.str(),
              c.error + "\n" + hublet::MCPInstall::usage(McpCommand::product(), command));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(cursorFile()));
  }

  // This comes after the loop because the loop expects the file not to exist. Well-formed JSON
  // with the wrong outermost type is a refusal with status 1, not a mistake in the words with
  // status 2.
  spit(cursorFile(), "[1, 2]");
  EXPECT_EQ(run({"install", "cursor"}), 1);
  EXPECT_EQ(errors.str(), cursorFile().string() +
                              ": line 1, column 1: the file holds an array where an object "
                              "belongs — nothing was changed. Fix or move the file, then try "
                              "again.\n");
  EXPECT_EQ(slurp(cursorFile()), "[1, 2]");
}

TEST_F(McpCommandTest, PathWithANamedClientKeepsThatClientsFormat) {
  fs::path other = home.path / "elsewhere.toml";
  ASSERT_EQ(run({"install", "cursor", "--path", other.string()}), 0) << errors.str();
  // The named client decides the format: the file gets a JSON object although its name ends in
  // .toml.
  EXPECT_EQ(slurp(other).front(), '{');
  fs::path plain = home.path / "plain.toml";
  // `install` alone is refused for want of a client, but a path is enough. Here the .toml file
  // gets a TOML table, whose header is 22 characters long.
  ASSERT_EQ(run({"install", "--path", plain.string()}), 0) << errors.str();
  EXPECT_EQ(slurp(plain).substr(0, 22), "[mcp_servers.parlorix]");
}

// The installed helper itself, as the integrations pane runs it.
TEST_F(McpCommandTest, TheHelperRunsTheCommandFromItsCommandLine) {
  fs::path output = home.path / "output";
  std::string program = PARLORIX_HELPER;
  // HOME leads the helper to the temporary folder, so the config it writes is the one checked
  // below.
  std::vector<std::string> environment = {"HOME=" + home.path.string(), "PATH=/usr/bin:/bin"};
  // Standard error goes into the same file as standard output, so a failing run shows its message
  // and the exact comparison below also rules out stray error text.
  ChildProcess helper(
      {program, "mcp", "install", "cursor"}, environment,
      {.input = Stream::inherited(), .output = Stream::toFile(output), .errorToOutput = true},
      project);
  ASSERT_TRUE(helper.started()) << helper.failure();
  const auto status = helper.waitStatus();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << slurp(output);
  // The entry holds the helper's path with symbolic links resolved, so the expected path is
  // resolved the same way.
  std::string real = fs::canonical(program).string();
  EXPECT_EQ(slurp(output), "Registered Parlorix in Cursor → " + cursorFile().string() +
                               "\nRestart Cursor to pick up the change.\n");
  // There was no file before, and a new one is written with a space after the colon, unlike the
  // compact member added to an existing one-line file.
  EXPECT_NE(slurp(cursorFile()).find("\"command\": \"" + real + "\""), std::string::npos);
}

}  // namespace
}  // namespace parlorix
