#include "HubletMCP/installer/MCPInstall.hpp"

#include "TestFolder.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace hublet {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

const Product product("Parlorix", "parlorix", "PARLORIX");
const std::string exe = "/opt/Parlorix/parlorix";
const std::string listing =
    "  claude-desktop         Claude Desktop\n"
    "  claude-code            Claude Code\n"
    "  claude-code-project    Claude Code (this project)\n"
    "  cursor                 Cursor\n"
    "  codex                  Codex";

class MCPInstallTest : public ::testing::Test {
 protected:
  MCPInstallTest() {
    context.home = (folder / "home").string();
    context.workingDirectory = (folder / "project").string();
    context.environment = {{"HOME", context.home}, {"PARLORIX_SOCKET", "/run/p.sock"}};
    context.executablePath = exe;
    context.out = &out;
    std::filesystem::create_directories(context.home);
    std::filesystem::create_directories(context.workingDirectory);
  }

  void run(std::vector<std::string> words) { MCPInstall::run(words, product, context); }
  // The CLIError's text, printing nothing more than the run did.
  std::string failure(std::vector<std::string> words) {
    try {
      run(std::move(words));
    } catch (const CLIError& error) {
      return error.description();
    } catch (const MCPConfigError& error) {
      return "config: " + error.description();
    }
    return "(no failure)";
  }
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  std::filesystem::path home(const std::string& name) const { return folder / "home" / name; }

  TestFolder folder;
  std::ostringstream out;
  MCPInstallContext context;
};

TEST_F(MCPInstallTest, ClientsAndTheirFiles) {
  EXPECT_EQ(MCPInstall::clientListing(), listing);
  const std::pair<MCPClientTarget::Case, std::filesystem::path> places[] = {
      {MCPClientTarget::claudeDesktop, home(".config/Claude/claude_desktop_config.json")},
      {MCPClientTarget::claudeCode, home(".claude.json")},
      {MCPClientTarget::claudeCodeProject, folder / "project" / ".mcp.json"},
      {MCPClientTarget::cursor, home(".cursor/mcp.json")},
      {MCPClientTarget::codex, home(".codex/config.toml")},
  };
  for (const auto& [target, path] : places) {
    EXPECT_EQ(MCPClientTarget(target).configURL(context), path);
    EXPECT_EQ(MCPClientTarget::fromRawValue(MCPClientTarget(target).rawValue()),
              MCPClientTarget(target));
  }
  context.environment["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(MCPClientTarget(MCPClientTarget::claudeDesktop).configURL(context),
            "/xdg/Claude/claude_desktop_config.json");
  EXPECT_FALSE(MCPClientTarget::fromRawValue("Cursor"));
  EXPECT_EQ(configFormat("/a/B.TOML"), MCPConfigFormat::toml);
  EXPECT_EQ(configFormat("/a/toml"), MCPConfigFormat::json);
}

TEST_F(MCPInstallTest, StatusReportsEveryClient) {
  writeFile(home(".cursor/mcp.json"),
            R"({"mcpServers":{"parlorix":{"command":"/opt/Parlorix/parlorix"}}})");
  writeFile(home(".config/Claude/claude_desktop_config.json"),
            R"({"mcpServers":{"parlorix":{"command":"/old/parlorix"}}})");
  writeFile(home(".codex/config.toml"), "model = \"o3\"\n");
  const std::string expected =
      "Parlorix MCP server: /opt/Parlorix/parlorix\n\n"
      "  Claude Desktop               registered, but points at a different binary:\n" +
      std::string(32, ' ') + "/old/parlorix\n" + std::string(32, ' ') +
      "run `parlorix mcp install claude-desktop` to repoint it\n"
      "  Claude Code                  no config file at " +
      home(".claude.json").string() +
      "\n"
      "  Claude Code (this project)   no config file at " +
      (folder / "project" / ".mcp.json").string() +
      "\n"
      "  Cursor                       registered\n"
      "  Codex                        not registered\n";
  for (std::vector<std::string> words :
       {std::vector<std::string>{}, {"status"}, {"status", "cursor", "--dev", "--dry-run"}}) {
    run(words);
    EXPECT_EQ(printed(), expected);
  }

  run({"status", "--path", "~/.cursor/mcp.json"});
  EXPECT_EQ(printed(), "Parlorix MCP server: /opt/Parlorix/parlorix\n\n  " +
                           home(".cursor/mcp.json").string() + " registered\n");
}

TEST_F(MCPInstallTest, StatusStopsAtAFileItCannotRead) {
  writeFile(home(".claude.json"), "[1, 2]");
  EXPECT_EQ(failure({"status"}),
            "config: .claude.json is not a JSON object — refusing to overwrite it. Fix or move "
            "the file, then try again.");
  EXPECT_NE(printed().find("Claude Desktop               no config file"), std::string::npos);
}

TEST_F(MCPInstallTest, CommandLineMistakes) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"install"}, "`parlorix mcp install` needs a client:\n" + listing},
      {{"uninstall", "--dev"}, "`parlorix mcp uninstall` needs a client:\n" + listing},
      {{"install", "cursor", "chatgpt"}, "unknown client 'chatgpt' — choose one of:\n" + listing},
      {{"install", "cursor", "--path"}, "--path needs a file"},
      {{"install", "-v", "cursor"}, "unknown option '-v'"},
      {{"remove", "cursor"}, "unknown mcp command 'remove' — try install, uninstall or status"},
  };
  for (const auto& [words, message] : cases) {
    EXPECT_EQ(failure(words), message);
    EXPECT_EQ(printed(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(home(".cursor")));
}

TEST_F(MCPInstallTest, InstallKeepsOtherServersAndIsIdempotent) {
  const auto file = home(".cursor/mcp.json");
  writeFile(file, R"({"mcpServers":{"b":{"command":"x"},"a":{"command":"y"}},"other":[1]})");
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  const std::string original = readFile(file);

  run({"install", "cursor"});
  EXPECT_EQ(printed(), "Registered Parlorix in Cursor → " + file.string() +
                           "\nRestart Cursor to pick up the change.\n");
  // Written as the file was written: all on one line.
  const std::string installed =
      R"({"mcpServers":{"b":{"command":"x"},"a":{"command":"y"},)"
      R"("parlorix":{"command":"/opt/Parlorix/parlorix","args":[]}},"other":[1]})";
  EXPECT_EQ(readFile(file), installed);
  EXPECT_EQ(modeOf(file), 0600u);

  run({"install", "cursor"});
  EXPECT_EQ(readFile(file), installed);
  EXPECT_EQ(readFile(home(".cursor/mcp.json.parlorix-backup")), original);
  printed();

  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Removed Parlorix from Cursor → " + file.string() + "\n");
  EXPECT_EQ(readFile(file), original);
  EXPECT_EQ(readFile(home(".cursor/mcp.json.parlorix-backup")), original);
}

// The file is another app's: what the installer does not own comes back
// byte for byte, and so does the whole file after an uninstall.
TEST_F(MCPInstallTest, InstallKeepsEveryByteItDoesNotOwn) {
  const auto file = home(".claude.json");
  const std::string original =
      "{\n"
      "  \"numStartups\": 18446744073709551617,\n"
      "  \"tooBig\": -1e400,\n"
      "  \"note\": \"\\udead\\ud83d\",\n"
      "  \"projects\": {\"b\": 1, \"10\": 2, \"2\": 3},\n"
      "  \"mcpServers\": {\n"
      "    \"other\": { \"command\": \"x\", \"args\": [ 9007199254740993 ] }\n"
      "  }\n"
      "}\n";
  writeFile(file, original);
  run({"install", "claude-code"});
  const std::string installed = readFile(file);
  const std::size_t kept = original.find("] }") + 3;
  EXPECT_EQ(installed.substr(0, kept), original.substr(0, kept));
  EXPECT_EQ(installed.substr(installed.size() - 6), original.substr(original.size() - 6));
  EXPECT_EQ(installed.substr(kept, installed.size() - original.size()),
            ",\n    \"parlorix\": {\n      \"command\": \"/opt/Parlorix/parlorix\",\n      "
            "\"args\": []\n    }");

  run({"install", "claude-code"});
  EXPECT_EQ(readFile(file), installed);
  run({"uninstall", "claude-code"});
  EXPECT_EQ(readFile(file), original);

  // Two entries of ours: which one the app reads is its own affair, so
  // neither is touched.
  const std::string twice = R"({"mcpServers": {"parlorix": {}, "parlorix": {"command": "/x"}}})";
  writeFile(file, twice);
  printed();
  EXPECT_EQ(failure({"install", "claude-code"}),
            ".claude.json holds \"parlorix\" under \"mcpServers\" more than once — refusing to "
            "edit it. Fix or move the file, then try again.");
  EXPECT_EQ(readFile(file), twice);
  EXPECT_EQ(printed(), "");
}

TEST_F(MCPInstallTest, InstallIntoMissingFilesOfSeveralClients) {
  run({"install", "claude-desktop", "codex", "claude-code-project"});
  const auto desktop = home(".config/Claude/claude_desktop_config.json");
  const auto codex = home(".codex/config.toml");
  const auto project = folder / "project" / ".mcp.json";
  EXPECT_EQ(printed(), "Registered Parlorix in Claude Desktop → " + desktop.string() +
                           "\nRestart Claude Desktop to pick up the change.\n"
                           "Registered Parlorix in Codex → " +
                           codex.string() +
                           "\nRestart Codex to pick up the change.\n"
                           "Registered Parlorix in Claude Code (this project) → " +
                           project.string() +
                           "\nRestart Claude Code (this project) to pick up the change.\n");
  const std::string json =
      "{\n  \"mcpServers\": {\n    \"parlorix\": {\n      \"command\": "
      "\"/opt/Parlorix/parlorix\",\n"
      "      \"args\": []\n    }\n  }\n}\n";
  EXPECT_EQ(readFile(desktop), json);
  EXPECT_EQ(readFile(project), json);
  EXPECT_EQ(readFile(codex),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n");
  EXPECT_FALSE(std::filesystem::exists(home(".codex/config.toml.parlorix-backup")));
}

TEST_F(MCPInstallTest, DevelopmentInstallCarriesTheSocket) {
  run({"install", "--dev", "claude-code", "codex"});
  EXPECT_NE(readFile(home(".claude.json"))
                .find("\"env\": {\n        \"PARLORIX_SOCKET\": \"/run/p.sock\",\n        "
                      "\"PARLORIX_DEV\": \"1\"\n      }\n    }"),
            std::string::npos);
  EXPECT_EQ(readFile(home(".codex/config.toml")),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n"
            "env = { PARLORIX_SOCKET = \"/run/p.sock\", PARLORIX_DEV = \"1\" }\n");
}

TEST_F(MCPInstallTest, UninstallWhenNothingIsThere) {
  const auto file = home(".cursor/mcp.json");
  writeFile(file, R"({"mcpServers":{"a":{}}})");
  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Cursor: Parlorix was not registered — nothing to remove\n");
  EXPECT_EQ(readFile(file), R"({"mcpServers":{"a":{}}})");

  const auto other = folder / "elsewhere.json";
  run({"uninstall", "--path", other.string()});
  EXPECT_EQ(printed(),
            "Parlorix was not registered in " + other.string() + " — nothing to remove\n");
  EXPECT_FALSE(std::filesystem::exists(other));

  // A member that points at another binary is still ours to remove.
  writeFile(file, R"({"mcpServers":{"parlorix":{"command":"/old"}}})");
  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Removed Parlorix from Cursor → " + file.string() + "\n");
  EXPECT_EQ(readFile(file), R"({"mcpServers":{}})");
}

TEST_F(MCPInstallTest, BrokenFilesAreRefusedUntouched) {
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {home(".claude.json"), "{\"mcpServers\": {"},
      {home(".codex/config.toml"), "model = \"o3\"\nbad = \xff\n"},
      {home(".codex/config.toml"), "[[mcp_servers.parlorix]]\ncommand = \"x\"\n"},
  };
  const std::string messages[] = {
      ".claude.json is not a JSON object — refusing to overwrite it. Fix or move the file, then "
      "try again.",
      "config.toml is not UTF-8 text — refusing to overwrite it. Fix or move the file, then try "
      "again.",
      "line 1: [[mcp_servers.parlorix…]] is an array of tables, which is not how a server is "
      "written — this command edits a plain [mcp_servers.parlorix] table and nothing else, and "
      "has changed nothing. Add this to the file by hand:\n\n[mcp_servers.parlorix]\ncommand = "
      "\"/opt/Parlorix/parlorix\"\nargs = []\n",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [file, content] = cases[i];
    writeFile(file, content);
    std::string client = file.extension() == ".toml" ? "codex" : "claude-code";
    EXPECT_EQ(failure({"install", client}), messages[i]);
    EXPECT_EQ(failure({"install", client, "--dry-run"}), messages[i]);
    EXPECT_EQ(readFile(file), content);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".parlorix-backup"));
  }
  // Uninstalling reads the walker's message alone, as status does.
  EXPECT_EQ(failure({"uninstall", "codex"}),
            "line 1: [[mcp_servers.parlorix…]] is an array of tables, which is not how a server "
            "is written");
  EXPECT_EQ(printed(), "");
}

TEST_F(MCPInstallTest, DryRunShowsTheEntryAndWritesNothing) {
  const auto codex = home(".codex/config.toml");
  writeFile(codex, "model = \"o3\"\n");
  std::filesystem::permissions(codex, std::filesystem::perms(0640));
  run({"install", "codex", "--dry-run"});
  EXPECT_EQ(printed(), "Codex — would write to " + codex.string() +
                           ":\n[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\n"
                           "args = []\n");
  EXPECT_EQ(readFile(codex), "model = \"o3\"\n");
  EXPECT_EQ(modeOf(codex), 0640u);
  EXPECT_FALSE(std::filesystem::exists(codex.string() + ".parlorix-backup"));

  run({"install", "--dry-run", "cursor"});
  EXPECT_EQ(printed(), "Cursor — would write to " + home(".cursor/mcp.json").string() +
                           ":\n{\n  \"mcpServers\": {\n    \"parlorix\": {\n      \"command\": "
                           "\"/opt/Parlorix/parlorix\",\n      \"args\": []\n    }\n  }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(home(".cursor")));

  const std::string registered = "[mcp_servers.parlorix]\ncommand = \"/old\"\n";
  writeFile(codex, registered);
  run({"uninstall", "codex", "--dry-run"});
  EXPECT_EQ(printed().rfind("Codex — would write to " + codex.string() + ":\n", 0), 0u);
  EXPECT_EQ(readFile(codex), registered);
}

TEST_F(MCPInstallTest, PathFormatFollowsTheClientWhenOneIsNamed) {
  const auto file = folder / "servers.toml";
  run({"install", "cursor", "--path", file.string()});
  EXPECT_EQ(readFile(file).rfind("{\n  \"mcpServers\": {", 0), 0u);
  EXPECT_EQ(printed(), "Registered Parlorix in Cursor → " + file.string() +
                           "\nRestart Cursor to pick up the change.\n");

  const auto toml = folder / "plain.toml";
  run({"install", "--path", "../plain.toml"});
  EXPECT_EQ(readFile(toml),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n");
  EXPECT_EQ(printed(), "Registered Parlorix in " + toml.string() +
                           "\nRestart whichever client reads that file to pick up the change.\n");

  run({"uninstall", "--path", toml.string()});
  EXPECT_EQ(printed(), "Removed Parlorix from " + toml.string() + "\n");
  EXPECT_EQ(readFile(toml), "");
}

TEST_F(MCPInstallTest, AFailedWriteNamesTheFile) {
  writeFile(home(".cursor"), "a file where a folder should be");
  const auto file = home(".cursor/mcp.json");
  std::string message = failure({"install", "cursor"});
  EXPECT_EQ(message.rfind("could not write " + file.string() + ": ", 0), 0u) << message;
}

TEST(MCPInstallExecutable, IsAnAbsolutePath) {
  std::string path = MCPInstall::executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace hublet
