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

const Product product("Parlorix", "parlorix", "PARLORIX");
const std::string exe = "/opt/Parlorix/parlorix";
const Environment noSocket{{"PARLORIX_SOCKET", "/run/p.sock"}};

JSONObject parsed(const std::string& text) {
  return *JSON::parse(text).objectValue();
}
std::string compact(const JSONObject& object) {
  return JSON(object).stringified();
}

TEST(MCPServerRegistrationTest, InstallingTouchesOnlyTheServersMember) {
  const std::string member = R"("parlorix":{"command":"/opt/Parlorix/parlorix","args":[]})";
  const std::pair<std::string, std::string> table[] = {
      {R"({})", R"({"mcpServers":{)" + member + "}}"},
      {R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"b":{"command":"y"}},"z":1})",
       R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"b":{"command":"y"},)" + member +
           R"(},"z":1})"},
      // A stale member is replaced where it stands.
      {R"({"mcpServers":{"a":{},"parlorix":{"command":"/old","env":{"K":"v"}},"b":{}}})",
       R"({"mcpServers":{"a":{},)" + member + R"(,"b":{}}})"},
      {R"({"mcpServers":"nonsense","k":true})", R"({"mcpServers":{)" + member + R"(},"k":true})"},
      {R"({"mcpServers":[1,2]})", R"({"mcpServers":{)" + member + "}}"},
  };
  for (const auto& [before, after] : table) {
    EXPECT_EQ(
        compact(MCPServerRegistration::installing(parsed(before), exe, false, product, noSocket)),
        after)
        << before;
  }
}

TEST(MCPServerRegistrationTest, DevelopmentEntryEndsWithItsTwoVariables) {
  JSONObject entry = MCPServerRegistration::entry(exe, true, product, noSocket);
  EXPECT_EQ(
      compact(entry),
      R"({"command":"/opt/Parlorix/parlorix","args":[],"env":{"PARLORIX_SOCKET":"/run/p.sock","PARLORIX_DEV":"1"}})");

  // Without the variable the socket is the one in the support folder.
  Environment support{{"PARLORIX_SUPPORT_DIR", "/data/px"}};
  EXPECT_EQ(
      compact(*MCPServerRegistration::entry(exe, true, product, support)["env"]->objectValue()),
      R"({"PARLORIX_SOCKET":"/data/px/channel.sock","PARLORIX_DEV":"1"})");
  EXPECT_FALSE(MCPServerRegistration::entry(exe, false, product, support).has("env"));
}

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
  for (const auto& [config, expected] : table) {
    EXPECT_EQ(MCPServerRegistration::status(parsed(config), exe, product), expected) << config;
  }
}

TEST(MCPServerRegistrationTest, RemovingLeavesAnObjectOfServers) {
  EXPECT_EQ(compact(MCPServerRegistration::removing(parsed(R"({"k":1})"), product)),
            R"({"k":1,"mcpServers":{}})");
  EXPECT_EQ(compact(MCPServerRegistration::removing(
                parsed(R"({"mcpServers":{"a":{},"parlorix":{},"b":{}}})"), product)),
            R"({"mcpServers":{"a":{},"b":{}}})");
}

TEST(MCPServerRegistrationTest, ReadingRefusesWhatIsNoObject) {
  TestFolder folder;
  EXPECT_TRUE(MCPServerRegistration::read(folder / "missing.json").isEmpty());
  writeFile(folder / "empty.json", "");
  EXPECT_TRUE(MCPServerRegistration::read(folder / "empty.json").isEmpty());
  writeFile(folder / "ok.json", R"({"b":1,"a":2})");
  EXPECT_EQ(MCPServerRegistration::read(folder / "ok.json").keys(),
            (std::vector<std::string>{"b", "a"}));

  for (const char* content : {"[]", "\"text\"", "{\"a\":", "{} trailing", "// note\n{}"}) {
    writeFile(folder / "mcp.json", content);
    try {
      MCPServerRegistration::read(folder / "mcp.json");
      ADD_FAILURE() << content;
    } catch (const MCPConfigError& error) {
      EXPECT_EQ(error.description(),
                "mcp.json is not a JSON object — refusing to overwrite it. Fix or move the file, "
                "then try again.");
    }
  }
  // Something that exists but cannot be read is never taken for an empty file.
  std::filesystem::create_directories(folder / "folder.json");
  EXPECT_THROW(MCPServerRegistration::read(folder / "folder.json"), MCPConfigError);
}

TEST(MCPServerRegistrationTest, WritingKeepsOneBackupAndThePermissions) {
  TestFolder folder;
  auto file = folder / "conf.json";
  auto backup = folder / "conf.json.parlorix-backup";
  writeFile(file, "{\"original\":true}\n");
  std::filesystem::permissions(file, std::filesystem::perms(0600));

  MCPServerRegistration::write(parsed(R"({"first":1})"), file, product);
  EXPECT_EQ(readFile(file), "{\n  \"first\": 1\n}\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(readFile(backup), "{\"original\":true}\n");
  EXPECT_EQ(modeOf(backup), 0600u);

  MCPServerRegistration::write(std::string("second\n"), file, product);
  EXPECT_EQ(readFile(file), "second\n");
  EXPECT_EQ(readFile(backup), "{\"original\":true}\n");

  // A mode other than the one new temporary files get is carried over too.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  MCPServerRegistration::write(std::string("third\n"), file, product);
  EXPECT_EQ(readFile(file), "third\n");
  EXPECT_EQ(modeOf(file), 0640u);

  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST(MCPServerRegistrationTest, WritingMakesTheFolderAndFollowsALink) {
  TestFolder folder;
  auto fresh = folder / "deep" / "er" / "mcp.json";
  MCPServerRegistration::write(std::string("{}\n"), fresh, product);
  EXPECT_EQ(readFile(fresh), "{}\n");
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(modeOf(fresh), 0666u & ~mask);
  EXPECT_FALSE(std::filesystem::exists(folder / "deep" / "er" / "mcp.json.parlorix-backup"));

  auto real = folder / "dotfiles" / "claude.json";
  writeFile(real, "{}\n");
  auto link = folder / ".claude.json";
  std::filesystem::create_symlink(real, link);
  MCPServerRegistration::write(std::string("{\"x\":1}\n"), link, product);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(real), "{\"x\":1}\n");
}

TEST(MCPServerRegistrationTest, AFailedWriteIsReported) {
  TestFolder folder;
  writeFile(folder / "plain", "not a folder");
  EXPECT_THROW(
      MCPServerRegistration::write(std::string("{}\n"), folder / "plain" / "mcp.json", product),
      std::system_error);
  EXPECT_EQ(readFile(folder / "plain"), "not a folder");
}

}  // namespace
}  // namespace hublet
