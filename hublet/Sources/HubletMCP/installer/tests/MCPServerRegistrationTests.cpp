/*
 * Exercises how one server's entry is put into, found in and taken out of the "mcpServers" object
 * of a JSON config. Edits are tried on two levels, on a parsed JSONObject and on raw text, and the
 * text tests compare their outcome with the object edit so that the two cannot drift apart.
 * Reading and writing go through real files in a TestFolder, while the edits and the status check
 * work purely on values in memory. The constants at the top fix the product, the executable path
 * and the environment that the expected strings spell out.
 */
#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include "TestFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

namespace hublet {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;
using Status = MCPServerRegistration::Status;

// The expected texts depend on these spellings: the entry's key is "parlorix" and its variables
// begin with "PARLORIX_".
const Product product("Parlorix", "parlorix", "PARLORIX");
const std::string exe = "/opt/Parlorix/parlorix";
// The socket path matters only to development entries. Non-development cases pass it as well and
// expect no "env" to come from it.
const Environment noSocket{{"PARLORIX_SOCKET", "/run/p.sock"}};

// The text must hold an object at its top level, because the result of objectValue() is
// dereferenced straight away.
JSONObject parsed(const std::string& text) {
  return *JSON::parse(text).objectValue();
}
// Members come out in the order they are stored, so comparing these strings checks positions as
// well as values.
std::string compact(const JSONObject& object) {
  return JSON(object).stringified();
}

// A new entry goes to the end of the server list, while an existing one is updated in place. An
// "mcpServers" that is no object is replaced where it stands, so "k" still follows it in the
// "nonsense" row.
TEST(MCPServerRegistrationTest, InstallingTouchesOnlyTheServersMember) {
  const std::string member = R"("parlorix":{"command":"/opt/Parlorix/parlorix","args":[]})";
  const std::pair<std::string, std::string> table[] = {
      {R"({})", R"({"mcpServers":{)" + member + "}}"},
      {R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"b":{"command":"y"}},"z":1})",
       R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"b":{"command":"y"},)" + member +
           R"(},"z":1})"},
      // A stale member is repointed where it stands, keeping what else it has;
      // the development variables go when it is no longer a development one.
      {R"({"mcpServers":{"a":{},"parlorix":{"command":"/old","env":{"K":"v"}},"b":{}}})",
       R"({"mcpServers":{"a":{},"parlorix":{"command":"/opt/Parlorix/parlorix","env":{"K":"v"},)"
       R"("args":[]},"b":{}}})"},
      {R"({"mcpServers":{"parlorix":{"args":["-q"],"env":{"PARLORIX_DEV":"1","K":"v"}}}})",
       R"({"mcpServers":{"parlorix":{"args":["-q"],"env":{"K":"v"},)"
       R"("command":"/opt/Parlorix/parlorix"}}})"},
      {R"({"mcpServers":{"parlorix":{"command":"/old","env":{"PARLORIX_SOCKET":"/s","PARLORIX_DEV":"1"}}}})",
       R"({"mcpServers":{)" + member + "}}"},
      {R"({"mcpServers":{"parlorix":"/old"}})", R"({"mcpServers":{)" + member + "}}"},
      {R"({"mcpServers":"nonsense","k":true})", R"({"mcpServers":{)" + member + R"(},"k":true})"},
      {R"({"mcpServers":[1,2]})", R"({"mcpServers":{)" + member + "}}"},
  };
  // In the row with "-q", "args" is kept, PARLORIX_DEV goes, K stays, and the absent "command" is
  // appended after "env". In the row after it both variables go, which would leave "env" empty, so
  // "env" itself disappears and the entry equals a fresh one.
  for (const auto& [before, after] : table) {
    EXPECT_EQ(
        compact(MCPServerRegistration::installing(parsed(before), exe, false, product, noSocket)),
        after)
        << before;
  }
}

// The order command, args, env is part of what is checked, as is the socket variable coming before
// the development flag.
TEST(MCPServerRegistrationTest, DevelopmentEntryEndsWithItsTwoVariables) {
  JSONObject entry = MCPServerRegistration::entry(exe, true, product, noSocket);
  EXPECT_EQ(
      compact(entry),
      R"({"command":"/opt/Parlorix/parlorix","args":[],"env":{"PARLORIX_SOCKET":"/run/p.sock","PARLORIX_DEV":"1"}})");

  // Without the variable the socket is the one in the support folder.
  Environment support{{"PARLORIX_SUPPORT_DIR", "/data/px"}};
  // The socket path is derived here from the support folder: "/data/px" gives
  // "/data/px/channel.sock".
  EXPECT_EQ(
      compact(*MCPServerRegistration::entry(exe, true, product, support)["env"]->objectValue()),
      R"({"PARLORIX_SOCKET":"/data/px/channel.sock","PARLORIX_DEV":"1"})");
  // A non-development entry has no "env" key at all, not an empty object. The plain member
  // expected by the install tests relies on this.
  EXPECT_FALSE(MCPServerRegistration::entry(exe, false, product, support).has("env"));
}

// The key decides whether the product is registered, and the command decides where. Another key
// with our path therefore counts as not registered, and so does a "parlorix" member that is no
// object.
TEST(MCPServerRegistrationTest, StatusOfEveryShape) {
  const std::pair<const char*, Status> table[] = {
      {R"({})", Status::notRegistered()},
      {R"({"mcpServers":[]})", Status::notRegistered()},
      {R"({"mcpServers":{"other":{"command":"/opt/Parlorix/parlorix"}}})", Status::notRegistered()},
      {R"({"mcpServers":{"parlorix":"text"}})", Status::notRegistered()},
      {R"({"mcpServers":{"parlorix":{"command":"/opt/Parlorix/parlorix"}}})", Status::registered()},
      {R"({"mcpServers":{"parlorix":{"command":"/usr/bin/parlorix"}}})",
       Status::registeredElsewhere("/usr/bin/parlorix")},
      {R"({"mcpServers":{"parlorix":{"command":42}}})", Status::registeredElsewhere("")},
      {R"({"mcpServers":{"parlorix":{}}})", Status::registeredElsewhere("")},
  };
  // An object entry whose command is missing or not a string, such as 42, is reported as
  // registered elsewhere with an empty path, not as absent.
  for (const auto& [config, expected] : table) {
    EXPECT_EQ(MCPServerRegistration::status(parsed(config), exe, product), expected) << config;
  }
}

// The object edit adds an empty "mcpServers" when there was none. removingText differs: it returns
// a text without the list unchanged.
TEST(MCPServerRegistrationTest, RemovingLeavesAnObjectOfServers) {
  EXPECT_EQ(compact(MCPServerRegistration::removing(parsed(R"({"k":1})"), product)),
            R"({"k":1,"mcpServers":{}})");
  EXPECT_EQ(compact(MCPServerRegistration::removing(
                parsed(R"({"mcpServers":{"a":{},"parlorix":{},"b":{}}})"), product)),
            R"({"mcpServers":{"a":{},"b":{}}})");
}

// A missing file and an empty one both read as an empty object, so a first install needs no
// special case. Content that is present but is no JSON object is an error.
TEST(MCPServerRegistrationTest, ReadingRefusesWhatIsNoObject) {
  TestFolder folder;
  EXPECT_TRUE(MCPServerRegistration::read(folder / "missing.json").isEmpty());
  writeFile(folder / "empty.json", "");
  EXPECT_TRUE(MCPServerRegistration::read(folder / "empty.json").isEmpty());
  writeFile(folder / "ok.json", R"({"b":1,"a":2})");
  // Keys must come back in file order; sorted keys would give "a" before "b" and reorder the file
  // when it is written.
  EXPECT_EQ(MCPServerRegistration::read(folder / "ok.json").keys(),
            (std::vector<std::string>{"b", "a"}));

  // Lines and columns count from 1, and a column counts characters, not bytes. In the row with
  // "é", the "t" of "trailing" is character 10 but byte 11. For a text that ends early the column
  // is one past its last character: five characters give column 6.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "line 1, column 1: the file holds an array where an object belongs"},
      {"\n  \"text\"", "line 2, column 3: the file holds a string where an object belongs"},
      {"{\"a\":", "line 1, column 6: the document ends where a value should be"},
      {"{\"é\": 1} trailing", "line 1, column 10: something after the end of the document"},
      {"// note\n{}", "line 1, column 1: not the start of a value"},
  };
  for (const auto& [content, message] : cases) {
    writeFile(folder / "mcp.json", content);
    // The failure line is reached only when read() returns normally. The message is compared
    // whole, with the full path in front.
    try {
      MCPServerRegistration::read(folder / "mcp.json");
      ADD_FAILURE() << content;
    } catch (const MCPConfigError& error) {
      EXPECT_EQ(error.description(), (folder / "mcp.json").string() + ": " + message);
    }
  }
  // Something that exists but cannot be read is never taken for an empty file.
  std::filesystem::create_directories(folder / "folder.json");
  // A folder at that path stands in for the unreadable file, and it must raise the same error type
  // as malformed content.
  EXPECT_THROW(MCPServerRegistration::read(folder / "folder.json"), MCPConfigError);
}

// Another app's file holds what a JSON value read and written out again
// would change: integers past 2^53, numbers past a double's range, lone
// surrogates, numeric keys after others, its own spacing.
const std::string otherAppsFile =
    "{\n"
    "  \"id\": 12345678901234567890123,\n"
    "  \"huge\": 1e400,\n"
    "  \"lone\": \"\\ud800 and \\udc00\",\n"
    "  \"z\": 1, \"10\": \"ten\", \"2\": [1.0, -0.0, 1E2],\n"
    "  \"mcpServers\": {\n"
    "    \"other\": {\"command\": \"x\", \"n\": 9007199254740993}\n"
    "  },\n"
    "  \"after\":{\"k\" :\t\"\\u00e9\"}\n"
    "}";
// It starts with a comma and a line break because it follows "other" in the list, and its
// indentation continues the file's two-space steps.
const std::string ourMember =
    ",\n    \"parlorix\": {\n      \"command\": \"/opt/Parlorix/parlorix\",\n      \"args\": "
    "[]\n    }";

// Takes one file through install, repeated install, switch to development and removal. Comparing
// whole strings shows a change to even a single byte elsewhere.
TEST(MCPServerRegistrationTest, TextEditsKeepEveryOtherByte) {
  const std::string installed = MCPServerRegistration::installingText(
      otherAppsFile, "mcp.json", exe, false, product, noSocket);
  // The search finds the brace that closes "other", just before the one that closes the list.
  // Adding 1 gives the offset right behind it, where the new member has to be inserted.
  const std::size_t at = otherAppsFile.find("}\n  },") + 1;
  EXPECT_EQ(installed, otherAppsFile.substr(0, at) + ourMember + otherAppsFile.substr(at));
  // Installing over an up-to-date entry must return the same text, so repeated installs do not
  // pile up commas or blank space.
  EXPECT_EQ(
      MCPServerRegistration::installingText(installed, "mcp.json", exe, false, product, noSocket),
      installed);
  EXPECT_EQ(MCPServerRegistration::status(parsed(installed), exe, product), Status::registered());

  // This starts from the already installed text, so it covers adding "env" to an existing entry
  // rather than inserting a new one.
  const std::string dev =
      MCPServerRegistration::installingText(installed, "mcp.json", exe, true, product, noSocket);
  EXPECT_EQ(parsed(dev),
            MCPServerRegistration::installing(parsed(otherAppsFile), exe, true, product, noSocket));
  // Removal has to take the comma and line break that the install added too, or the result would
  // differ from the starting text.
  EXPECT_EQ(MCPServerRegistration::removingText(dev, "mcp.json", product), otherAppsFile);
  EXPECT_EQ(MCPServerRegistration::removingText(otherAppsFile, "mcp.json", product), otherAppsFile);
}

// Checks the layout of inserted text: an object written on one line gets a compact entry, while
// one spread over lines gets an indented entry.
TEST(MCPServerRegistrationTest, TextEditsOfEveryShape) {
  const std::string entry = R"({"command":"/opt/Parlorix/parlorix","args":[]})";
  // The indented value of "mcpServers" when that key sits two spaces deep, so the entry starts at
  // four spaces and the closing brace returns to two.
  const std::string tall =
      "{\n    \"parlorix\": {\n      \"command\": \"/opt/Parlorix/parlorix\",\n      \"args\": "
      "[]\n    }\n  }";
  // Line endings and the end of the file follow the input: CRLF files get CRLF inside the new
  // entry, "{}" stays without a final newline, and an empty text gains one. Numbers such as 1e400
  // and the lone surrogate must come through as written.
  const std::pair<std::string, std::string> installs[] = {
      {"",
       "{\n  \"mcpServers\": {\n    \"parlorix\": {\n      \"command\": "
       "\"/opt/Parlorix/parlorix\",\n      \"args\": []\n    }\n  }\n}\n"},
      {"{}",
       "{\n  \"mcpServers\": {\n    \"parlorix\": {\n      \"command\": "
       "\"/opt/Parlorix/parlorix\",\n      \"args\": []\n    }\n  }\n}"},
      {R"({"mcpServers":{"a":{}},"x":1e400})",
       R"({"mcpServers":{"a":{},"parlorix":)" + entry + R"(},"x":1e400})"},
      {"{\n  \"x\": 18446744073709551617\n}\n",
       "{\n  \"x\": 18446744073709551617,\n  \"mcpServers\": " + tall + "\n}\n"},
      {R"({"mcpServers": "none", "k": "\udfff"})",
       R"({"mcpServers": {"parlorix":)" + entry + R"(}, "k": "\udfff"})"},
      {"{\n  \"mcpServers\": {}\n}", "{\n  \"mcpServers\": " + tall + "\n}"},
      {R"({"mcpServers": {"parlorix": {"command": "/old"}, "z": 1}})",
       R"({"mcpServers": {"parlorix": {"command": "/opt/Parlorix/parlorix","args": []}, "z": 1}})"},
      // Repointed: what the person added to the entry stays.
      {R"({"mcpServers": {"parlorix": {"args": ["--x"], "command": "/old", "env": {"K": "v"}}}})",
       R"({"mcpServers": {"parlorix": {"args": ["--x"], "command": "/opt/Parlorix/parlorix", "env": {"K": "v"}}}})"},
      {"{\r\n  \"mcpServers\": {\r\n    \"a\": 1\r\n  }\r\n}\r\n",
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"parlorix\": {\r\n      \"command\": "
       "\"/opt/Parlorix/parlorix\",\r\n      \"args\": []\r\n    }\r\n  }\r\n}\r\n"},
  };
  // For the empty text the object side starts from an empty JSONObject, since parsed() needs a
  // text that holds an object.
  for (const auto& [before, after] : installs) {
    const std::string got =
        MCPServerRegistration::installingText(before, "mcp.json", exe, false, product, noSocket);
    EXPECT_EQ(got, after) << before;
    // The same value as editing the value would give.
    EXPECT_EQ(parsed(got),
              MCPServerRegistration::installing(before.empty() ? JSONObject() : parsed(before), exe,
                                                false, product, noSocket))
        << before;
  }

  // One comma has to go with the member: the one after it when it is first or in the middle, the
  // one before it when it is last. If it was the only member, the blank space inside the braces
  // goes too. Texts with no list, with a list that is no object, or with nothing in them come back
  // unchanged.
  const std::pair<std::string, std::string> removals[] = {
      {R"({"mcpServers": {"a": 1, "parlorix": {}, "b": 2}})",
       R"({"mcpServers": {"a": 1, "b": 2}})"},
      {R"({"mcpServers": {"parlorix": {}, "b": 2}})", R"({"mcpServers": {"b": 2}})"},
      {R"({"mcpServers": {"a": 1, "parlorix": {}}})", R"({"mcpServers": {"a": 1}})"},
      // The list stays, empty, as the file had it before the install.
      {"{\"mcpServers\": {\n  \"parlorix\": {}\n}}", "{\"mcpServers\": {}}"},
      {"{\"a\": 1, \"mcpServers\": {\"parlorix\": {}}}", "{\"a\": 1, \"mcpServers\": {}}"},
      {R"({"mcpServers": {"a": 1}, "n": 1e400})", R"({"mcpServers": {"a": 1}, "n": 1e400})"},
      {R"({"a": 1e400})", R"({"a": 1e400})"},
      {R"({"mcpServers": [1]})", R"({"mcpServers": [1]})"},
      {"", ""},
  };
  for (const auto& [before, after] : removals)
    EXPECT_EQ(MCPServerRegistration::removingText(before, "mcp.json", product), after) << before;
}

// With a key written twice, an edit could change the copy that a reader of the file ignores, so
// both directions throw instead of choosing one. The reported column is where the second key's
// opening quote stands, for example 20 in the first row.
TEST(MCPServerRegistrationTest, TextEditsRefuseWhatTheyCannotPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mcpServers": {}, "mcpServers": {}})",
       "mcp.json: line 1, column 20: the key \"mcpServers\" is written twice in one object"},
      {R"({"mcpServers": {"parlorix": {}, "parlorix": {"command": "x"}}})",
       "mcp.json: line 1, column 33: the key \"parlorix\" is written twice in one object"},
      {"[]", "mcp.json: line 1, column 1: the file holds an array where an object belongs"},
  };
  for (const auto& [text, message] : cases) {
    // Install and removal must refuse the same text with the same message, whichever is tried
    // first.
    for (bool install : {true, false}) {
      try {
        if (install) {
          MCPServerRegistration::installingText(text, "mcp.json", exe, false, product, noSocket);
        } else {
          MCPServerRegistration::removingText(text, "mcp.json", product);
        }
        ADD_FAILURE() << text;
      } catch (const MCPConfigError& error) {
        EXPECT_EQ(error.description(), message);
      }
    }
  }
}

// Covers both overloads of write(): an object is laid out with two-space indentation and a final
// newline, while a string is stored exactly as given.
TEST(MCPServerRegistrationTest, WritingReplacesTheFileAndKeepsItsPermissions) {
  TestFolder folder;
  auto file = folder / "conf.json";
  writeFile(file, "{\"original\":true}\n");
  std::filesystem::permissions(file, std::filesystem::perms(0600));

  MCPServerRegistration::write(parsed(R"({"first":1})"), file, product);
  EXPECT_EQ(readFile(file), "{\n  \"first\": 1\n}\n");
  EXPECT_EQ(modeOf(file), 0600u);

  // A mode other than the one new temporary files get is carried over too.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  // The text need not be JSON here, which shows that this overload stores the bytes without
  // parsing or formatting them.
  MCPServerRegistration::write(std::string("third\n"), file, product);
  EXPECT_EQ(readFile(file), "third\n");
  EXPECT_EQ(modeOf(file), 0640u);

  // Neither a copy of the old file (it holds the person's tokens) nor a
  // temporary file is left beside it.
  std::vector<std::string> names;
  // Listing the whole folder catches leftovers under whatever name, which a check for one
  // particular file name would miss.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"conf.json"});
}

TEST(MCPServerRegistrationTest, WritingMakesTheFolderAndFollowsALink) {
  TestFolder folder;
  auto fresh = folder / "deep" / "er" / "mcp.json";
  // Neither "deep" nor "er" exists yet, so write() has to create the parent folders as well as the
  // file.
  MCPServerRegistration::write(std::string("{}\n"), fresh, product);
  EXPECT_EQ(readFile(fresh), "{}\n");
  // umask() can only be read by setting it, so a dummy value is set and the old one put back at
  // once.
  mode_t mask = ::umask(022);
  ::umask(mask);
  // A new file gets the mode an ordinary creation would give it, for example 0644 under a mask of
  // 022.
  EXPECT_EQ(modeOf(fresh), 0666u & ~mask);
  EXPECT_FALSE(std::filesystem::exists(folder / "deep" / "er" / "mcp.json.parlorix-backup"));

  auto real = folder / "dotfiles" / "claude.json";
  writeFile(real, "{}\n");
  auto link = folder / ".claude.json";
  std::filesystem::create_symlink(real, link);
  // The new content has to land in the link's target. Replacing the link path itself would leave a
  // regular file there and the real file out of date.
  MCPServerRegistration::write(std::string("{\"x\":1}\n"), link, product);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(real), "{\"x\":1}\n");
}

// The parent path is a regular file, so no folder can be made there. std::system_error also
// matches std::filesystem::filesystem_error, which derives from it.
TEST(MCPServerRegistrationTest, AFailedWriteIsReported) {
  TestFolder folder;
  writeFile(folder / "plain", "not a folder");
  EXPECT_THROW(
      MCPServerRegistration::write(std::string("{}\n"), folder / "plain" / "mcp.json", product),
      std::system_error);
  // The file standing in the way must survive the attempt with its content intact.
  EXPECT_EQ(readFile(folder / "plain"), "not a folder");
}

}  // namespace
}  // namespace hublet
