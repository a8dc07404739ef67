/*
 * These tests feed whole TOML texts to CodexConfig and to the walk beneath it, and compare
 * complete results or complete messages, so a single changed byte fails. The constants at the top
 * are built from one another, in that order, and serve both as input and as expected output.
 * Installing is checked for what it changes, for being repeatable and for its refusals; status and
 * removal follow, then the walk by itself and the quoting.
 */
#include "HubletMCP/installer/CodexConfig.hpp"
#include "HubletMCP/installer/TOMLWalk.hpp"

#include <gtest/gtest.h>

namespace hublet {
namespace {

using Status = MCPServerRegistration::Status;

const Product product("Parlorix", "parlorix", "PARLORIX");
const std::string exe = "/opt/Parlorix/parlorix";
// Names the socket outright, so the expected development line does not depend on the machine or
// the user running the tests.
const Environment env{{"PARLORIX_SOCKET", "/run/p.sock"}};
const std::string header = "[mcp_servers.parlorix]";
const std::string command = "command = \"/opt/Parlorix/parlorix\"";
const std::string devLine = R"(env = { PARLORIX_SOCKET = "/run/p.sock", PARLORIX_DEV = "1" })";
// Ends with a line break; cases about a file without one cut off its last character.
const std::string table = header + "\n" + command + "\nargs = []\n";

// One installation: the file before, the file expected after and the mode. Cases that leave out
// dev run without development mode.
struct Edit {
  std::string name;
  std::string before;
  std::string after;
  bool dev = false;
};

TEST(CodexConfigTest, InstallingChangesOnlyWhatItMust) {
  // Odd spacing, trailing comments and a foreign table around an entry that is already right:
  // rewriting the header or the args line in a standard form would show up here.
  const std::string same = "# mine\nmodel = \"o3\"\n\n[mcp_servers.parlorix]   # ours\n" + command +
                           "  # where\nargs   =   [ ]\n\n[other]\nx = 1\n";
  // A file without a final line break gets none after the install either. In the case "header
  // last, no line break, CR LF" the header gains a CR LF because lines now follow it, while "args
  // = []" ends the file bare. A missing command goes directly under the header, even when args is
  // already there, and a replaced one stays on its line. Args that span several lines are left
  // alone, and so is a person's own env as long as development mode does not ask for a merge.
  const Edit cases[] = {
      {"empty file", "", table},
      {"no final line break", "model = \"o3\"",
       "model = \"o3\"\n\n" + table.substr(0, table.size() - 1)},
      {"final line break", "model = \"o3\"\n", "model = \"o3\"\n\n" + table},
      {"CR LF ends", "model = \"o3\"\r\n",
       "model = \"o3\"\r\n\r\n" + header + "\r\n" + command + "\r\nargs = []\r\n"},
      {"already there, byte for byte", same, same},
      {"another command",
       "[mcp_servers.parlorix]\n# keep me\ncommand = '/usr/bin/parlorix'\nstartup_timeout_sec = "
       "30\n"
       "args = []\n",
       "[mcp_servers.parlorix]\n# keep me\n" + command + "\nstartup_timeout_sec = 30\nargs = []\n"},
      {"args of one's own kept", header + "\ncommand = \"/old\"\nargs = [\n  \"--x\",\n]\n[next]\n",
       header + "\n" + command + "\nargs = [\n  \"--x\",\n]\n[next]\n"},
      {"nothing under the header", header + "\n\n[next]\n", table + "\n[next]\n"},
      {"args before command", header + "\nargs = []\n", header + "\n" + command + "\nargs = []\n"},
      {"header last, no line break, CR LF", "a = 1\r\n" + header,
       "a = 1\r\n" + header + "\r\n" + command + "\r\nargs = []"},
      {"CR LF inside the file", header + "\r\ncommand = \"/old\"\r\n[x]\r\n",
       header + "\r\n" + command + "\r\nargs = []\r\n[x]\r\n"},
      {"other servers kept", "[mcp_servers.other]\ncommand = \"x\"\n\n" + header + "\n",
       "[mcp_servers.other]\ncommand = \"x\"\n\n" + table},
      {"development env added", table, table + devLine + "\n", true},
      {"development env refreshed",
       table + R"(env = { PARLORIX_SOCKET = "/old.sock", PARLORIX_DEV = "1" })" + "\n",
       table + devLine + "\n", true},
      {"development env dropped", table + devLine + "\n[x]\n", table + "[x]\n"},
      {"development env after a moved command", header + "\nargs = []\ncommand = \"/old\"\n",
       header + "\nargs = []\n" + command + "\n" + devLine + "\n", true},
      {"an env of one's own kept", table + "env = { KEY = \"v\" }\n",
       table + "env = { KEY = \"v\" }\n"},
      {"quoted header and spaces", "[ mcp_servers . \"parlorix\" ]\n" + command + "\nargs=[]\n",
       "[ mcp_servers . \"parlorix\" ]\n" + command + "\nargs=[]\n"},
  };
  for (const Edit& edit : cases) {
    EXPECT_EQ(CodexConfig::installing(edit.before, exe, edit.dev, product, env), edit.after)
        << edit.name;
  }
}

// Installing again, with nothing left to change, must give back the file as
// it stands, whatever line ends the first install found.
TEST(CodexConfigTest, InstallingTwiceChangesNothingTheSecondTime) {
  // The texts ending in a lone CR are the delicate ones. Without a CR LF in the file the walk
  // chooses "\n", but a line break put after that CR makes a CR LF, so a second walk can choose
  // "\r\n" for the same file. The last text already has the development line and no final line
  // break, so it exercises both dropping and keeping that line.
  const std::string texts[] = {
      "",
      "model = 1",
      "model = 1\n",
      "model = 1\r",
      "model = 1\r\r",
      "a = 1\r\nb = 2\r",
      "a = 1\r\n",
      table + "\r",
      header + "\r\n" + command + "\r\nargs = []\r\n" + devLine,
  };
  for (const std::string& text : texts) {
    for (bool dev : {false, true}) {
      // What the first run gives is not checked here; it is the input of the second and must come
      // back unchanged.
      const std::string once = CodexConfig::installing(text, exe, dev, product, env);
      EXPECT_EQ(CodexConfig::installing(once, exe, dev, product, env), once)
          << testing::PrintToString(text) << dev;
    }
  }
}

TEST(CodexConfigTest, InstallingRefusesWithTheTableToAddByHand) {
  const std::pair<std::string, std::string> cases[] = {
      {"[mcp_servers.parlorix.env]\nK = \"v\"\n",
       "line 1: there is a [mcp_servers.parlorix.env] with no [mcp_servers.parlorix] above it"},
      {table + "env = { KEY = \"v\" }\n",
       "line 4: the table has an env of its own, and --dev would have to merge into it"},
      {table + "\n[mcp_servers.parlorix.env]\nKEY = \"v\"\n",
       "line 5: the table has an env of its own, and --dev would have to merge into it"},
      {"mcp_servers.parlorix.command = \"x\"\n",
       "line 1: mcp_servers.parlorix is written as an inline table or with dotted keys"},
  };
  for (const auto& [text, message] : cases) {
    try {
      CodexConfig::installing(text, exe, true, product, env);
      // Reached when no exception came, which would mean that the text was accepted.
      ADD_FAILURE() << text;
    } catch (const MCPConfigError& error) {
      // The advice ends with the whole table including the development line, so a person can paste
      // it as it stands.
      EXPECT_EQ(error.description(),
                message +
                    " — this command edits a plain [mcp_servers.parlorix] table and nothing else, "
                    "and has changed nothing. Add this to the file by hand:\n\n" +
                    table + devLine + "\n");
    }
  }
}

TEST(CodexConfigTest, StatusReadsTheCommand) {
  const std::pair<std::string, Status> cases[] = {
      {"", Status::notRegistered()},
      {"[mcp_servers.other]\ncommand = \"/opt/Parlorix/parlorix\"\n", Status::notRegistered()},
      {"mcp_servers.other.command = \"x\"\n", Status::notRegistered()},
      {table, Status::registered()},
      {header + "\ncommand = \"/usr/local/bin/parlorix\"\n",
       Status::registeredElsewhere("/usr/local/bin/parlorix")},
      {header + "\ncommand = [\n\"x\"]\n", Status::registeredElsewhere("")},
      {header + "\nargs = []\n", Status::registeredElsewhere("")},
      {header + "\ncommand = \"\\u001bA\"\n", Status::registeredElsewhere("\x1B"
                                                                          "A")},
      {"mcp_servers = { parlorix = { command = \"/opt/Parlorix/parlorix\" } }\n",
       Status::registered()},
      {header + "\ncommand = \"/home/zoë/\u00e9/\U0001F600/\uFF21\"\n",
       Status::registeredElsewhere("/home/zoë/é/\U0001F600/\uFF21")},
      {header + "\ncommand = \"C:\\\\bin\\u0070\"\n", Status::registeredElsewhere("C:\\binp")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(CodexConfig::status(text, exe, product), expected) << text;
  }
  // A value that is no table, or a sub-table alone, still shows that something is there under the
  // server's name, hence not "not registered".
  EXPECT_EQ(CodexConfig::status("mcp_servers.parlorix = 5\n", exe, product),
            Status::registeredElsewhere(""));
  EXPECT_EQ(CodexConfig::status("[mcp_servers.parlorix.env]\nK = \"v\"\n", exe, product),
            Status::registeredElsewhere(""));
  // Where install would refuse the file, the refusal says so and what to do
  // instead (status shows it in place of a verdict that sends the person to
  // install).
  const std::pair<std::string, std::string> refused[] = {
      {"mcp_servers = { other = { command = \"x\" } }\n",
       "line 1: mcp_servers is written as an inline table"},
      {"mcp_servers = { parlorix = { command = \"/old\" } }\n",
       "line 1: mcp_servers is written as an inline table"},
      {"mcp_servers.parlorix = 5\n",
       "line 1: mcp_servers.parlorix is written as an inline table or with dotted keys"},
      {"[mcp_servers.parlorix.env]\nK = \"v\"\n",
       "line 1: there is a [mcp_servers.parlorix.env] with no [mcp_servers.parlorix] above it"},
  };
  for (const auto& [text, message] : refused) {
    // The reason is the one installing() gives, but the advice after it differs: it names the
    // command to run and includes no table.
    EXPECT_EQ(CodexConfig::installRefusal(text, exe, product),
              message +
                  " — `parlorix mcp install` edits a plain [mcp_servers.parlorix] table "
                  "and nothing else; add the server to this file by hand.");
    // Ties the two together: a text with an install refusal must also make installing() throw,
    // even without development mode.
    EXPECT_THROW(CodexConfig::installing(text, exe, false, product), MCPConfigError) << text;
  }
  // A complete entry and an empty file can both be installed into, so there is no refusal to
  // report.
  EXPECT_EQ(CodexConfig::installRefusal(table, exe, product), std::nullopt);
  EXPECT_EQ(CodexConfig::installRefusal("", exe, product), std::nullopt);
}

TEST(CodexConfigTest, RemovingTakesTheTablesAndTheirBlankLine) {
  // One blank line goes with the table, so "a = 1", a blank line and the table leave just "a = 1"
  // and its line break. A file that had no final line break ends without one again. The env
  // sub-table is taken out along with its parent. In the last case the "]" on its own line belongs
  // to the other server's args and must survive.
  const std::pair<std::string, std::string> cases[] = {
      {"a = 1\n", "a = 1\n"},
      {"a = 1\n\n" + table + "\n[other]\nx = 1\n", "a = 1\n\n[other]\nx = 1\n"},
      {"a = 1\n\n" + table, "a = 1\n"},
      {"a = 1\n\n" + header + "\n" + command, "a = 1"},
      {"a = 1\r\n\r\n" + header + "\r\n" + command + "\r\n", "a = 1\r\n"},
      {"# top\n" + table + devLine + "\n\n[mcp_servers.parlorix.env]\nK = \"v\"\n\n[z]\n",
       "# top\n\n[z]\n"},
      {"[mcp_servers.other]\nargs = [\n]\n" + table, "[mcp_servers.other]\nargs = [\n]\n"},
  };
  for (const auto& [before, after] : cases) {
    EXPECT_EQ(CodexConfig::removing(before, product), after) << before;
  }
  try {
    // The bracket never closes, so the walk cannot tell where anything after it begins; removal
    // refuses even though the server is not mentioned in the text.
    CodexConfig::removing("x = [\n", product);
    ADD_FAILURE();
  } catch (const MCPConfigError& error) {
    EXPECT_EQ(error.description(),
              "line 1: a bracket that does not close — this command edits a plain "
              "[mcp_servers.parlorix] table and nothing else, and has changed nothing. Take "
              "Parlorix out of the file by hand.");
  }
}

TEST(CodexConfigTest, TheWalkRefusesWhatItCannotPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"a = 1\n[table] x = 1\n", "line 2: something follows where the line should end"},
      {"[[mcp_servers.parlorix]]\n",
       "line 1: [[mcp_servers.parlorix…]] is an array of tables, which is not how a server is "
       "written"},
      {"[[list]\n", "line 1: a table header that does not close"},
      {"mcp_servers = { parlorix = { command = \"x\" } }\n",
       "line 1: mcp_servers is written as an inline table"},
      {"mcp_servers = {}\n", "line 1: mcp_servers is written as an inline table"},
      {"[mcp_servers]\nparlorix = { command = \"x\" }\n",
       "line 2: mcp_servers.parlorix is written as an inline table or with dotted keys"},
      {"a = 1\nb = \"open\n", "line 2: a string that does not close"},
      {"a = \"\\uD800\"\n", "line 1: an escape this command cannot read"},
      {"a = \"\\U00110000\"\n", "line 1: an escape this command cannot read"},
      {"a = \"\\x4\"\n", "line 1: an escape this command cannot read"},
      {"a = ]\n", "line 1: a bracket that closes nothing"},
      {"x = 1\na = [\n1,\n", "line 2: a bracket that does not close"},
      {"\n\na = \"\"\"never\nclosed\n", "line 3: a multi-line string that does not close"},
      {"x = 1\nkey.\n", "line 2: a key with nothing after it"},
      {"a.b. = 1\n", "line 1: a key this command cannot read"},
      {"just words\n", "line 1: a key this command cannot read"},
      {"a.$ = 1\n", "line 1: a key this command cannot read"},
      {"[\"\"\"x\"\"\"]\n", "line 1: a multi-line string where a plain one was expected"},
  };
  for (const auto& [text, message] : cases) {
    try {
      // The constructor does the whole walk, so building a temporary is the complete test.
      installer::Walk(text, product.serverKey());
      ADD_FAILURE() << text;
    } catch (const MCPConfigError& error) {
      EXPECT_EQ(error.description(), message) << text;
    }
  }
}

// In s, the escaped quote leaves two plain ones, too few to close; the line of four quotes closes
// with three and the fourth belongs to the string. In l, five quotes are two of content and the
// close. In a, the brackets in the comment and inside the quoted strings must not be counted. In
// e, the escaped backslash must not hide the closing quote.
TEST(CodexConfigTest, TheWalkAcceptsWhatItNeedNotUnderstand) {
  // Values that span lines, comments inside values and escapes are skipped
  // without losing the place of the statements after them.
  const std::string text =
      "mcp_servers.other.command = \"x\"\n"
      "s = \"\"\"first\n\\\"\"\" still\n\"\"\"\"\n"
      "l = '''a\n'''''\n"
      "a = [ # comment ]\n  \"#]\", { k = '[' },\n]\n"
      "e = \"\\u001b\\u00e9\\\\\" # done\n" +
      header + "\ncommand = \"/opt/Parlorix/parlorix\" # the bridge\nargs = [] # none\n";
  // The table stands last, so finding it registered shows that the values before it were passed at
  // the right places.
  EXPECT_EQ(CodexConfig::status(text, exe, product), Status::registered());
  EXPECT_EQ(CodexConfig::installing(text, exe, false, product, env), text);
}

TEST(CodexConfigTest, QuotingEscapesWhatTOMLNeeds) {
  // Tab and line feed have short escapes, other control characters and DEL take the four-digit
  // form, and é is written as it is.
  EXPECT_EQ(CodexConfig::quoted("a\"b\\c\td\n\x01\x7F é"), R"("a\"b\\c\td\n\u0001\u007F é")");
  const std::string path = "/odd \"dir\"\\parlorix";
  std::string written = CodexConfig::installing("", path, false, product, env);
  EXPECT_EQ(written, header + "\ncommand = \"/odd \\\"dir\\\"\\\\parlorix\"\nargs = []\n");
  // Completes the round trip: reading must undo the quoting exactly, or the path would count as
  // registered elsewhere.
  EXPECT_EQ(CodexConfig::status(written, path, product), Status::registered());
}

}  // namespace
}  // namespace hublet
