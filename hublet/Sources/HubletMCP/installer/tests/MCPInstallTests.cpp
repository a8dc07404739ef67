/*
 * Exercises the `mcp install`, `uninstall` and `status` commands end to end, from the words of a
 * command line to the bytes left on disk and the text printed. The fixture builds a home and a
 * project folder inside a test folder and hands them over in a context, together with a small
 * environment, a made-up executable path and a string stream for output. Tests seed an app's
 * configuration file, run a command, then compare the file and the drained output with exact
 * strings. State carries over between runs of one test through the files and the stream, so tests
 * drain the stream before they check a later message. Two tests at the end need no fixture, as
 * they ask for the running executable's path and the help text directly.
 */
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

// The spellings turn up in different places of the expected texts: "Parlorix" in messages for
// people, "parlorix" in the command name and as the key of the entry in a configuration file, and
// "PARLORIX" at the front of the environment variables.
const Product product("Parlorix", "parlorix", "PARLORIX");
// Nothing here creates or starts this binary. It is the text that install writes as the command,
// and that status compares with the command found in a file.
const std::string exe = "/opt/Parlorix/parlorix";
// Used for the listing itself and as the tail of the error messages that ask for a client. The
// last line has no newline, so a message that ends with the list ends without one too.
const std::string listing =
    "  claude-desktop         Claude Desktop\n"
    "  claude-code            Claude Code\n"
    "  claude-code-project    Claude Code (this project)\n"
    "  cursor                 Cursor\n"
    "  codex                  Codex";

// A fresh instance is made for every TEST_F, so files, output and environment do not leak from one
// test to the next. Within one test they do persist, which is what the install, install again,
// uninstall sequences rely on.
class MCPInstallTest : public ::testing::Test {
 protected:
  // Both folders have to exist before a test runs, but the apps' own folders below them are left
  // out on purpose: several tests check that install creates them, or that a refused or dry run
  // does not.
  MCPInstallTest() {
    context.home = (folder / "home").string();
    context.workingDirectory = (folder / "project").string();
    // The environment is replaced as a whole. XDG_CONFIG_HOME, CLAUDE_CONFIG_DIR and CODEX_HOME
    // are absent from it, and the default file locations expected throughout depend on that. The
    // socket value is what a --dev install is expected to copy into the entry.
    context.environment = {{"HOME", context.home}, {"PARLORIX_SOCKET", "/run/p.sock"}};
    context.executablePath = exe;
    context.out = &out;
    std::filesystem::create_directories(context.home);
    std::filesystem::create_directories(context.workingDirectory);
  }

  // Exceptions are let through, so a command that is expected to work but throws makes the test
  // fail. Use failure() where a refusal is the expected result.
  void run(std::vector<std::string> words) { MCPInstall::run(words, product, context); }
  // The CLIError's text, printing nothing more than the run did.
  std::string failure(std::vector<std::string> words) {
    try {
      run(std::move(words));
    } catch (const CLIError& error) {
      return error.description();
    } catch (const MCPConfigError& error) {
      // The prefix keeps the two exception types apart. The expected messages have no "config: ",
      // so a configuration error that reaches the caller without being turned into a CLIError
      // fails the comparison even if its wording is right.
      return "config: " + error.description();
    }
    // Returned when the command succeeded, so a test that expects a refusal fails with a readable
    // difference instead of comparing against an empty string.
    return "(no failure)";
  }
  // Hands over what was printed since the last call and empties the stream. A bare call with the
  // result dropped is used to discard messages, so that the next comparison sees the output of the
  // next command alone.
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  // Builds a path below the test's home folder without creating anything there, so it also serves
  // to check that something is missing.
  std::filesystem::path home(const std::string& name) const { return folder / "home" / name; }

  // The order of these members matters: the context holds a pointer to the stream, and since
  // members are destroyed in reverse order, the stream outlives the context that points to it.
  TestFolder folder;
  std::ostringstream out;
  MCPInstallContext context;
};

TEST_F(MCPInstallTest, ClientsAndTheirFiles) {
  EXPECT_EQ(MCPInstall::clientListing(), listing);
  // The locations with no overriding variable set. The second loop uses the same table again as
  // the expected result for the clients that a variable must leave alone.
  const std::pair<MCPClientTarget::Case, std::filesystem::path> places[] = {
      {MCPClientTarget::claudeDesktop, home(".config/Claude/claude_desktop_config.json")},
      {MCPClientTarget::claudeCode, home(".claude.json")},
      {MCPClientTarget::claudeCodeProject, folder / "project" / ".mcp.json"},
      {MCPClientTarget::cursor, home(".cursor/mcp.json")},
      {MCPClientTarget::codex, home(".codex/config.toml")},
  };
  for (const auto& [target, path] : places) {
    EXPECT_EQ(MCPClientTarget(target).configURL(context), path);
    // The raw value is the word typed on the command line, so turning a client into its word and
    // back has to give the same client.
    EXPECT_EQ(MCPClientTarget::fromRawValue(MCPClientTarget(target).rawValue()),
              MCPClientTarget(target));
  }
  // Each app's own variable for its folder moves its file, and only its.
  // A relative folder counts for nothing: the app's would depend on where
  // it was started.
  const std::tuple<const char*, const char*, MCPClientTarget::Case, std::filesystem::path> moved[] =
      {
          {"XDG_CONFIG_HOME", "/xdg", MCPClientTarget::claudeDesktop,
           "/xdg/Claude/claude_desktop_config.json"},
          {"CLAUDE_CONFIG_DIR", "/cc", MCPClientTarget::claudeCode, "/cc/.claude.json"},
          {"CODEX_HOME", "/cx", MCPClientTarget::codex, "/cx/config.toml"},
          {"CODEX_HOME", "rel", MCPClientTarget::codex, home(".codex/config.toml")},
          {"CLAUDE_CONFIG_DIR", "", MCPClientTarget::claudeCode, home(".claude.json")},
      };
  // With CODEX_HOME=/cx, for example, codex must move to /cx/config.toml while the other four stay
  // where the first table has them. The relative value "rel" and the empty value both fall back to
  // the default place below home. The copy of the context keeps one row's variable from reaching
  // the next row.
  for (const auto& [variable, value, target, path] : moved) {
    auto withVariable = context;
    withVariable.environment[variable] = value;
    EXPECT_EQ(MCPClientTarget(target).configURL(withVariable), path) << variable << "=" << value;
    for (const auto& [other, unmoved] : places) {
      if (other != target) {
        EXPECT_EQ(MCPClientTarget(other).configURL(withVariable), unmoved);
      }
    }
  }
  // Client words are matched with their case: "cursor" is a client, "Cursor" is not. File
  // extensions are not: ".TOML" counts as TOML. "/a/toml" has a file name but no extension, so it
  // falls to JSON.
  EXPECT_FALSE(MCPClientTarget::fromRawValue("Cursor"));
  EXPECT_EQ(configFormat("/a/B.TOML"), MCPConfigFormat::toml);
  EXPECT_EQ(configFormat("/a/toml"), MCPConfigFormat::json);
}

TEST_F(MCPInstallTest, StatusReportsEveryClient) {
  // The seeded files cover the possible answers: Cursor has the current command, Claude Desktop an
  // old one, Codex a file without the entry, and the two Claude Code files do not exist.
  writeFile(home(".cursor/mcp.json"),
            R"({"mcpServers":{"parlorix":{"command":"/opt/Parlorix/parlorix"}}})");
  writeFile(home(".config/Claude/claude_desktop_config.json"),
            R"({"mcpServers":{"parlorix":{"command":"/old/parlorix"}}})");
  writeFile(home(".codex/config.toml"), "model = \"o3\"\n");
  // Names are padded to 28 columns after two blanks and followed by one more, so the state starts
  // after 31 columns. The longest name, "Claude Code (this project)", has 26 characters and still
  // fits. The continuation lines are indented by 32, one deeper than the state.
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
  // No words at all mean status. A client name, --dev and --dry-run are accepted by status but do
  // not narrow or change the report: it still lists all five clients.
  for (std::vector<std::string> words :
       {std::vector<std::string>{}, {"status"}, {"status", "cursor", "--dev", "--dry-run"}}) {
    run(words);
    EXPECT_EQ(printed(), expected);
  }

  // With --path the report is about that one file and names it by its path instead of an app's
  // name. The leading "~" is expanded by the command itself, from the context's home, as no shell
  // is involved here.
  run({"status", "--path", "~/.cursor/mcp.json"});
  EXPECT_EQ(printed(), "Parlorix MCP server: /opt/Parlorix/parlorix\n\n  " +
                           home(".cursor/mcp.json").string() + " registered\n");
}

// A file that cannot be used is that app's line of the report; the others
// are still listed, and nothing is written.
TEST_F(MCPInstallTest, StatusListsEveryAppWhateverItsState) {
  // Well-formed JSON, but the top level is an array, so there is no object that could hold
  // "mcpServers". That is reported as a problem and not as "not registered".
  writeFile(home(".config/Claude/claude_desktop_config.json"), "[1, 2]");
  writeFile(home(".claude.json"), R"({"mcpServers":{"parlorix":{"command":"/old"}}})");
  writeFile(home(".codex/config.toml"), "model = \"o3\"\nmodel = \"o4\"\n");
  writeFile(home(".cursor/mcp.json"), "\xEF\xBB\xBF{}");
  // A folder where the file should be exists but cannot be read as a file. It must come out as a
  // read error, not as a missing file.
  std::filesystem::create_directories(folder / "project" / ".mcp.json");
  run({"status"});
  const std::string indent(32, ' ');
  EXPECT_EQ(printed(),
            "Parlorix MCP server: /opt/Parlorix/parlorix\n\n"
            "  Claude Desktop               problem: " +
                home(".config/Claude/claude_desktop_config.json").string() +
                ": line 1, column 1: the file holds an array where an object belongs\n"
                "  Claude Code                  registered, but points at a different binary:\n" +
                indent + "/old\n" + indent +
                "run `parlorix mcp install claude-code` to repoint it\n"
                "  Claude Code (this project)   problem: " +
                (folder / "project" / ".mcp.json").string() +
                " could not be read (Is a directory)\n"
                "  Cursor                       problem: " +
                home(".cursor/mcp.json").string() +
                ": line 1, column 1: the file starts with a byte order mark (U+FEFF), which AI "
                "apps do not all read; save it as UTF-8 without one\n"
                "  Codex                        problem: " +
                home(".codex/config.toml").string() +
                ": line 2, column 9: cannot redefine existing string 'model'\n");
  EXPECT_EQ(readFile(home(".cursor/mcp.json")), "\xEF\xBB\xBF{}");
  // One entry in the folder means config.toml is still alone: status left no backup or temporary
  // file next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home(".codex")), {}), 1);
}

TEST_F(MCPInstallTest, CommandLineMistakes) {
  // In three of these cases "cursor" is a valid client, and for the unknown client it even comes
  // first. The whole command line therefore has to be checked before the first file is written;
  // otherwise the .cursor folder looked for after the loop would exist despite the error.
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
  // "b" stands before "a" so that sorting the keys would show, and "other" follows the servers so
  // that the text behind the insertion is checked as well.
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
  // The permissions have to survive the rewrite. A replacement file created with default
  // permissions could open a 0600 file, which may hold other servers' settings, to more users.
  EXPECT_EQ(modeOf(file), 0600u);

  // The second run finds the entry with the right command and must neither add another one nor
  // reformat the first.
  run({"install", "cursor"});
  EXPECT_EQ(readFile(file), installed);
  printed();

  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Removed Parlorix from Cursor → " + file.string() + "\n");
  EXPECT_EQ(readFile(file), original);
  EXPECT_FALSE(std::filesystem::exists(home(".cursor/mcp.json.parlorix-backup")));
}

// The file is another app's: what the installer does not own comes back
// byte for byte, and so does the whole file after an uninstall.
TEST_F(MCPInstallTest, InstallKeepsEveryByteItDoesNotOwn) {
  const auto file = home(".claude.json");
  // The values are chosen so that parsing and writing them out again would alter them: an integer
  // one above the 64-bit range, a number too large for a double, surrogate escapes that form no
  // valid pair, number-like keys out of order, and 9007199254740993, which a double rounds. They
  // survive only if install edits the text in place.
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
  // Marks the end of the existing "other" entry, where the new one has to go. The text up to here
  // must be unchanged, the last 6 bytes (the two closing braces with their indentation and
  // newlines) too, and the size difference gives the length of what was inserted between.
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
  // The position is that of the second key: `{"mcpServers": {` takes 16 columns, the first entry
  // with its comma and blank another 16, so the repeated key starts at column 33.
  EXPECT_EQ(failure({"install", "claude-code"}),
            file.string() +
                ": line 1, column 33: the key \"parlorix\" is written twice in one object — "
                "nothing was changed. Fix or move the file, then try again.");
  EXPECT_EQ(readFile(file), twice);
  EXPECT_EQ(printed(), "");
}

TEST_F(MCPInstallTest, InstallIntoMissingFilesOfSeveralClients) {
  // Clients are handled in the order they are typed. Codex comes before the project file here,
  // unlike in the listing, and the printed messages follow that. The folders .config/Claude and
  // .codex do not exist yet and are created on the way.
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
  // The socket address is taken from the context's environment and written into the entry, because
  // an app that starts the server later need not have that variable itself. JSON gets an "env"
  // object, TOML an inline table, with the same two variables in the same order.
  run({"install", "--dev", "claude-code", "codex"});
  EXPECT_NE(readFile(home(".claude.json"))
                .find("\"env\": {\n        \"PARLORIX_SOCKET\": \"/run/p.sock\",\n        "
                      "\"PARLORIX_DEV\": \"1\"\n      }\n    }"),
            std::string::npos);
  EXPECT_EQ(readFile(home(".codex/config.toml")),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n"
            "env = { PARLORIX_SOCKET = \"/run/p.sock\", PARLORIX_DEV = \"1\" }\n");
}

// A file or a folder the person made read-only is refused, each named as
// what refuses, and nothing changes (root, who could write them, too).
TEST_F(MCPInstallTest, ReadOnlyFilesAndFoldersAreRefusedAsSuch) {
  const auto file = home(".cursor/mcp.json");
  const std::string before = R"({"mcpServers":{}})";
  writeFile(file, before);
  // On POSIX systems, replacing a file by renaming needs write access to its folder, not to the
  // file. The file's own mode therefore has to be looked at separately, or a read-only file in a
  // writable folder would be replaced.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_EQ(failure({"install", "cursor"}),
            file.string() +
                " is read-only — nothing was changed. Make it writable (chmod u+w), then try "
                "again.");
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read);

  // The file is made writable again first, so that the folder is the one thing left to refuse and
  // the message has to name it. The local variable below hides the fixture's member of the same
  // name for the rest of the test.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto folder = file.parent_path();
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(failure({"install", "cursor"}),
            "the folder " + folder.string() +
                " is read-only, so no file in it can be replaced — nothing was changed. Make the "
                "folder writable (chmod u+w), then try again.");
  // Write access has to come back before the install at the end, which also shows that the two
  // refusals came from the permissions and not from the file's content.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  run({"install", "cursor"});
  EXPECT_NE(readFile(file), before);
}

TEST_F(MCPInstallTest, UninstallWhenNothingIsThere) {
  const auto file = home(".cursor/mcp.json");
  writeFile(file, R"({"mcpServers":{"a":{}}})");
  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Cursor: Parlorix was not registered — nothing to remove\n");
  EXPECT_EQ(readFile(file), R"({"mcpServers":{"a":{}}})");

  const auto other = folder / "elsewhere.json";
  // Uninstalling from a file that does not exist is no error, and it must not create the file
  // either.
  run({"uninstall", "--path", other.string()});
  EXPECT_EQ(printed(),
            "Parlorix was not registered in " + other.string() + " — nothing to remove\n");
  EXPECT_FALSE(std::filesystem::exists(other));

  // A member that points at another binary is still ours to remove.
  writeFile(file, R"({"mcpServers":{"parlorix":{"command":"/old"}}})");
  run({"uninstall", "cursor"});
  EXPECT_EQ(printed(), "Removed Parlorix from Cursor → " + file.string() + "\n");
  // The entry is found by its key, not by its command. The object that held it stays behind empty,
  // since install does not record whether it was there before.
  EXPECT_EQ(readFile(file), R"({"mcpServers":{}})");
}

// Every kind of file an app could not read, or that could be read two ways,
// is refused with where the fault is, by install and uninstall alike, and
// left as it was.
TEST_F(MCPInstallTest, BrokenFilesAreRefusedUntouchedWithTheirPosition) {
  // The client is the command-line word, which also decides the file and its format. The problem
  // is the message without the file's path in front, as install, uninstall and status all build on
  // it.
  struct Broken {
    const char* client;
    std::string content;
    std::string problem;
  };
  // Columns count characters from 1, not bytes: in `{"é": "caf` the é takes two bytes but one
  // column, so the bad byte after it is at column 11. A cut-off file is reported one past its end,
  // at column 17 after 16 characters. For a repeated name JSON points at the second key, while
  // TOML points at the second value, hence column 5 in `k = 2`.
  const Broken cases[] = {
      {"claude-code", "{\"mcpServers\": {", "line 1, column 17: expected a key"},
      {"claude-code", "{\n  \"a\": 1,\n  \"a\": 2\n}",
       "line 3, column 3: the key \"a\" is written twice in one object"},
      {"claude-desktop", "{\"mcpServers\": {\"parlorix\": {\"command\": \"/x\"}}}\n}",
       "line 2, column 1: something after the end of the document"},
      {"cursor", "\xEF\xBB\xBF{\"mcpServers\": {}}",
       "line 1, column 1: the file starts with a byte order mark (U+FEFF), which AI apps do not "
       "all read; save it as UTF-8 without one"},
      {"claude-code-project", "{\"é\": \"caf\xE9\"}",
       "line 1, column 11: a byte that is not UTF-8 (0xE9)"},
      {"codex", "model = \"o3\"\nbad = \xff\n",
       "line 2, column 7: a byte that is not UTF-8 (0xFF)"},
      {"codex", "\xEF\xBB\xBFmodel = \"o3\"\n",
       "line 1, column 1: the file starts with a byte order mark (U+FEFF), which AI apps do not "
       "all read; save it as UTF-8 without one"},
      {"codex", "[a]\nk = 1\nk = 2\n", "line 3, column 5: cannot redefine existing integer 'k'"},
      {"codex", "x = 1 2 3\n", "line 1, column 7: expected a comment or whitespace, saw '2'"},
      {"codex", "[mcp_servers.parlorix]\ncommand = \"/x\"\n\n[mcp_servers.parlorix]\nargs = []\n",
       "line 4, column 1: cannot redefine existing table 'mcp_servers.parlorix'"},
      // Characters beyond ASCII where the parser asks whether they are white
      // space.
      {"codex", "a = +\"\xD1\x90\xD9\x8C\"\n", "line 1, column 5: could not determine value type"},
      {"codex", "[é]\n",
       "line 1, column 2: expected bare key starting character or string delimiter, saw 'é'"},
      {"codex", "[t]\nk = \"v\" junk\n",
       "line 2, column 9: expected a comment or whitespace, saw 'j'"},
  };
  for (const Broken& broken : cases) {
    const auto file = MCPClientTarget::fromRawValue(broken.client)->configURL(context);
    writeFile(file, broken.content);
    const std::string problem = file.string() + ": " + broken.problem;
    const std::string refused =
        problem + " — nothing was changed. Fix or move the file, then try again.";
    // A dry run has to refuse just as the real command does; otherwise it would promise a change
    // that cannot be made.
    for (const char* verb : {"install", "uninstall"}) {
      EXPECT_EQ(failure({verb, broken.client}), refused) << broken.content;
      EXPECT_EQ(failure({verb, broken.client, "--dry-run"}), refused);
    }
    EXPECT_EQ(readFile(file), broken.content);
    // The folder may hold other things, as .claude.json lies directly in the home folder, so
    // entries are judged by name and not counted. Another entry whose name contains the file's
    // name, such as a backup or a temporary copy, fails the check.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == file.filename() ||
                  name.find(file.filename().string()) == std::string::npos)
          << name << " was left beside " << file;
    }
    // Status prints the same problem and position, but without the "nothing was changed" advice,
    // as it had no change to make.
    run({"status"});
    EXPECT_NE(printed().find(" problem: " + problem + "\n"), std::string::npos) << broken.content;
    std::filesystem::remove(file);
  }
  EXPECT_EQ(printed(), "");
}

// A file a TOML parser reads but the editor cannot place the server in is
// refused with the table to add by hand.
TEST_F(MCPInstallTest, ATableTheEditorCannotPlaceIsLeftToTheHand) {
  const auto file = home(".codex/config.toml");
  // The double brackets make an array of tables, which is valid TOML. The parser has no complaint,
  // so the refusal has to come from the editing step, which gives a line but no column.
  const std::string content = "[[mcp_servers.parlorix]]\ncommand = \"x\"\n";
  writeFile(file, content);
  EXPECT_EQ(failure({"install", "codex"}),
            file.string() +
                ": line 1: [[mcp_servers.parlorix…]] is an array of tables, which is not how a "
                "server is written — this command edits a plain [mcp_servers.parlorix] table and "
                "nothing else, and has changed nothing. Add this to the file by hand:\n\n"
                "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n");
  EXPECT_EQ(readFile(file), content);

  // Status and install agree: where install would refuse, status gives the
  // refusal rather than "not registered". Uninstall has nothing to take out.
  const std::string inlineTable = "mcp_servers = { docs = { command = \"docs-mcp\" } }\n";
  writeFile(file, inlineTable);
  printed();
  run({"status"});
  EXPECT_NE(printed().find("  Codex                        problem: " + file.string() +
                           ": line 1: mcp_servers is written as an inline table — `parlorix mcp "
                           "install` edits a plain [mcp_servers.parlorix] table and nothing else; "
                           "add the server to this file by hand.\n"),
            std::string::npos);
  EXPECT_NE(failure({"install", "codex"}).find("mcp_servers is written as an inline table"),
            std::string::npos);
  printed();
  run({"uninstall", "codex"});
  EXPECT_EQ(printed(), "Codex: Parlorix was not registered — nothing to remove\n");
  // Registered there already, as Codex reads it: nothing stands in the way.
  writeFile(file, "mcp_servers = { parlorix = { command = \"/opt/Parlorix/parlorix\" } }\n");
  // The state is read from the parsed document, so an entry inside an inline table counts although
  // install could not have written it there. Status therefore depends on more than a search for a
  // [mcp_servers.parlorix] header.
  run({"status"});
  EXPECT_NE(printed().find("  Codex                        registered\n"), std::string::npos);
  EXPECT_EQ(readFile(file),
            "mcp_servers = { parlorix = { command = \"/opt/Parlorix/parlorix\" } }\n");
}

// Each app's file as people have it (other servers, comments where the
// format has them, their own spacing, text beyond ASCII): install inserts the
// one entry and keeps every other byte, a second install changes nothing,
// and uninstall gives back the file byte for byte; a file that had no
// "mcpServers" keeps the empty one install made.
TEST_F(MCPInstallTest, EveryAppsFileComesBackAsItWas) {
  // The content is what the app's file holds before install. The third field is set where
  // uninstall cannot restore that text exactly, and left empty where the original has to come
  // back.
  struct Fixture {
    const char* client;
    std::string content;
    // After the uninstall, when it is not the content.
    std::optional<std::string> uninstalled = std::nullopt;
  };
  // The samples differ in what an insertion has to adapt to: tabs or blanks, CRLF line ends,
  // everything on one line, and a missing newline at the end. In `{ }` the new member goes right
  // behind the opening brace, so the blank before the closing one is kept and the result ends in
  // `{} }`.
  const Fixture fixtures[] = {
      {"claude-desktop",
       "{\n  \"globalShortcut\": \"Ctrl+Space\",\n  \"mcpServers\": {\n    \"filesystem\": {\n"
       "      \"command\": \"npx\",\n      \"args\": [\"-y\", \"server-fs\", "
       "\"/home/zoë/Документы\"]\n"
       "    }\n  }\n}"},
      // Claude Code's own file, without any servers yet.
      {"claude-code",
       "{\n\t\"numStartups\": 18446744073709551617,\n\t\"projects\": {\"/home/ü\": "
       "{\"allowedTools\": "
       "[]}},\n\t\"tips\": \"\\ud83d\\ude00 \xF0\x9F\x98\x80\"\n}\n",
       "{\n\t\"numStartups\": 18446744073709551617,\n\t\"projects\": {\"/home/ü\": "
       "{\"allowedTools\": "
       "[]}},\n\t\"tips\": \"\\ud83d\\ude00 \xF0\x9F\x98\x80\",\n\t\"mcpServers\": {}\n}\n"},
      // An empty list of servers, as each app writes one, stays.
      {"claude-desktop", "{\n  \"mcpServers\": {}\n}\n"},
      {"claude-desktop", "{\"mcpServers\":{}}"},
      // Braces on lines of their own read, once installed into, as the
      // entry install puts into {} does: they come back as {}.
      {"claude-desktop", "{\n  \"mcpServers\": {\n  },\n  \"x\": 1\n}",
       "{\n  \"mcpServers\": {},\n  \"x\": 1\n}"},
      {"cursor", "{\n  \"mcpServers\": { }\n}\n"},
      {"claude-code-project",
       "{\r\n    \"mcpServers\": {\r\n        \"db\": {\"command\": \"pg-mcp\", \"env\": "
       "{\"PGHOST\": "
       "\"localhost\"}},\r\n        \"日本\": {\"command\": \"x\"}\r\n    }\r\n}\r\n"},
      {"cursor", "{ }", "{\n  \"mcpServers\": {} }"},
      {"cursor", "{}\n", "{\n  \"mcpServers\": {}\n}\n"},
      {"cursor", "{\"mcpServers\":{\"a\":{\"url\":\"https://example.com/mcp\"}}}"},
      {"codex",
       "# Codex settings\nmodel = \"o3\"   # the default\n\n[mcp_servers.docs]\ncommand = "
       "\"docs-mcp\"\nargs = [\n  \"--root\", # where\n  \"/srv/docs\",\n]\n\n[profiles.\"é\"]\n"
       "approval = 'never'"},
      {"codex", "model = \"o3\"\r\n\r\n[mcp_servers.a]\r\ncommand = \"a\"\r\n"},
      {"codex", ""},
  };
  for (const Fixture& fixture : fixtures) {
    const auto file = MCPClientTarget::fromRawValue(fixture.client)->configURL(context);
    writeFile(file, fixture.content);
    run({"install", fixture.client});
    const std::string installed = readFile(file);
    // Only an insertion: what comes before and after it is the original.
    std::size_t head = 0;
    // Counts the bytes that match from the front, then from the back. The second count stops at
    // what the first left over, so no byte is counted twice. For "{}" plus a newline, head is 1
    // and tail is 2, together the 3 original bytes. A smaller sum means that an original byte was
    // changed or lost.
    while (head < fixture.content.size() && installed[head] == fixture.content[head])
      ++head;
    std::size_t tail = 0;
    while (tail < fixture.content.size() - head &&
           installed[installed.size() - 1 - tail] ==
               fixture.content[fixture.content.size() - 1 - tail])
      ++tail;
    EXPECT_EQ(head + tail, fixture.content.size()) << fixture.content << "\n---\n" << installed;
    // As the original bytes are all accounted for, the difference in size is the length of the
    // inserted text, and it starts where the front match ended.
    const std::string inserted = installed.substr(head, installed.size() - fixture.content.size());
    EXPECT_NE(inserted.find("/opt/Parlorix/parlorix"), std::string::npos) << inserted;
    const std::string key = file.extension() == ".toml" ? "[mcp_servers.parlorix]" : "\"parlorix\"";
    // The first and the last occurrence being the same means there is one at most; the next check
    // shows that there is one and that it lies in the inserted text.
    EXPECT_EQ(installed.find(key), installed.rfind(key)) << installed;
    EXPECT_NE(inserted.find(key), std::string::npos) << inserted;

    run({"install", fixture.client});
    EXPECT_EQ(readFile(file), installed) << fixture.content;
    printed();
    run({"status"});
    // The name is padded to 28 columns as in the report: "Cursor" has 6 letters and gets 22
    // blanks, then the one that starts " registered".
    EXPECT_NE(
        printed().find(
            MCPClientTarget::fromRawValue(fixture.client)->displayName() +
            std::string(28 - MCPClientTarget::fromRawValue(fixture.client)->displayName().size(),
                        ' ') +
            " registered\n"),
        std::string::npos);
    run({"uninstall", fixture.client});
    EXPECT_EQ(readFile(file), fixture.uninstalled.value_or(fixture.content)) << installed;
    // Several samples share a client and so a path. Removing the file lets the next sample start
    // without it.
    std::filesystem::remove(file);
  }
}

// Repointing an entry that is there keeps what the person gave it.
TEST_F(MCPInstallTest, RepointingKeepsTheEntrysOwnSettings) {
  const auto cursor = home(".cursor/mcp.json");
  writeFile(cursor,
            "{\"mcpServers\": {\"parlorix\": {\"command\": \"/old\", \"args\": [\"--quiet\"], "
            "\"env\": {\"LANG\": \"de_DE.UTF-8\"}}}}");
  const auto codex = home(".codex/config.toml");
  writeFile(codex,
            "[mcp_servers.parlorix]\ncommand = \"/old\"\nargs = [\"--quiet\"]\nenv = { LANG = "
            "\"de_DE.UTF-8\" }\nstartup_timeout_sec = 20\n");
  // In an existing entry the command's value is replaced and nothing else. The arguments stay
  // ["--quiet"] instead of becoming the empty list a new entry gets, and a key that install does
  // not write itself, such as startup_timeout_sec, is kept.
  run({"install", "cursor", "codex"});
  EXPECT_EQ(readFile(cursor),
            "{\"mcpServers\": {\"parlorix\": {\"command\": \"/opt/Parlorix/parlorix\", \"args\": "
            "[\"--quiet\"], \"env\": {\"LANG\": \"de_DE.UTF-8\"}}}}");
  EXPECT_EQ(readFile(codex),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = [\"--quiet\"]\n"
            "env = { LANG = \"de_DE.UTF-8\" }\nstartup_timeout_sec = 20\n");
}

TEST_F(MCPInstallTest, DryRunShowsTheEntryAndWritesNothing) {
  const auto codex = home(".codex/config.toml");
  writeFile(codex, "model = \"o3\"\n");
  std::filesystem::permissions(codex, std::filesystem::perms(0640));
  // For a file that exists the preview shows the entry alone, without the "model" line that is
  // already there. For the missing Cursor file further down, it shows the whole document that
  // would be created.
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
  // Even the folder must not appear, so a dry run has to stop before folders are created.
  EXPECT_FALSE(std::filesystem::exists(home(".cursor")));

  const std::string registered = "[mcp_servers.parlorix]\ncommand = \"/old\"\n";
  writeFile(codex, registered);
  run({"uninstall", "codex", "--dry-run"});
  // Searching backwards from position 0 can match at the start only, so this asks whether the
  // output begins with that line. The text after it is left open.
  EXPECT_EQ(printed().rfind("Codex — would write to " + codex.string() + ":\n", 0), 0u);
  EXPECT_EQ(readFile(codex), registered);
}

TEST_F(MCPInstallTest, PathFormatFollowsTheClientWhenOneIsNamed) {
  const auto file = folder / "servers.toml";
  // A named client decides the format, whatever the file is called: Cursor's JSON goes into a file
  // ending in .toml. Without a client, as in the next install, the extension decides.
  run({"install", "cursor", "--path", file.string()});
  EXPECT_EQ(readFile(file).rfind("{\n  \"mcpServers\": {", 0), 0u);
  EXPECT_EQ(printed(), "Registered Parlorix in Cursor → " + file.string() +
                           "\nRestart Cursor to pick up the change.\n");

  const auto toml = folder / "plain.toml";
  // A relative path is resolved against the context's working directory, not that of the test
  // process. From the project folder, "../plain.toml" is plain.toml in the test folder, and the
  // message shows the path with the ".." already resolved.
  run({"install", "--path", "../plain.toml"});
  EXPECT_EQ(readFile(toml),
            "[mcp_servers.parlorix]\ncommand = \"/opt/Parlorix/parlorix\"\nargs = []\n");
  EXPECT_EQ(printed(), "Registered Parlorix in " + toml.string() +
                           "\nRestart whichever client reads that file to pick up the change.\n");

  run({"uninstall", "--path", toml.string()});
  EXPECT_EQ(printed(), "Removed Parlorix from " + toml.string() + "\n");
  // The table was all the file held, so the file is left empty. Uninstall does not delete it, even
  // though install had created it.
  EXPECT_EQ(readFile(toml), "");
}

TEST_F(MCPInstallTest, AFailedWriteNamesTheFile) {
  // A plain file takes the name of the folder that install needs, so creating the folder fails
  // whatever the user's rights are, root included. Only the start of the message is compared, as
  // the rest is the reason, whose wording may vary.
  writeFile(home(".cursor"), "a file where a folder should be");
  const auto file = home(".cursor/mcp.json");
  std::string message = failure({"install", "cursor"});
  EXPECT_EQ(message.rfind("could not write " + file.string() + ": ", 0), 0u) << message;
}

TEST(MCPInstallExecutable, IsAnAbsolutePath) {
  std::string path = MCPInstall::executablePath();
  // This stops the test on an empty result, since front() on an empty string is undefined
  // behaviour.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Status writes nothing, and its help says so of --path too.
TEST(MCPInstallHelpTest, EachCommandsHelpSaysWhatItsPathDoes) {
  const std::string status = MCPInstall::usage(product, "status");
  EXPECT_NE(status.find("--path <file>  look at this file instead"), std::string::npos) << status;
  // Looks for the word anywhere in the status help, so a sentence added there later that mentions
  // editing fails this test, even if it is not about --path.
  EXPECT_EQ(status.find("edit"), std::string::npos) << status;
  for (const char* command : {"install", "uninstall"}) {
    EXPECT_NE(MCPInstall::usage(product, command).find("--path <file>  edit this file instead"),
              std::string::npos)
        << command;
  }
}

}  // namespace
}  // namespace hublet
