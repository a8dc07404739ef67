// The application side: the settings file and when the interface runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ParlorixUI/app/Interface.hpp"
#include "ParlorixUI/app/JsonDefaults.hpp"

namespace parlorix {
namespace {

namespace fs = std::filesystem;

struct SettingsFile : ::testing::Test {
  fs::path folder;
  fs::path file;
  // Each test gets a folder with a random name that does not exist yet, so tests running side by
  // side do not meet, and storing a first value also has to create the folders above the file.
  void SetUp() override {
    std::random_device random;
    folder = fs::temp_directory_path() / ("parlorix-defaults-" + std::to_string(random()));
    file = folder / "Parlorix" / "defaults.json";
  }
  void TearDown() override { fs::remove_all(folder); }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before a JsonDefaults opens the file.
  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(SettingsFile, ValuesKeepTheirTypesAcrossLaunches) {
  {
    // The inner scope ends this object before the next one opens, so the values read later must
    // come from the file.
    JsonDefaults defaults(file);
    EXPECT_FALSE(defaults.string("ParlorixAppearance"));
    defaults.setString("ParlorixAppearance", "dark");
    defaults.setBoolean("ParlorixScheduledNotices", false);
  }
  JsonDefaults again(file);
  EXPECT_EQ(again.string("ParlorixAppearance"), "dark");
  EXPECT_EQ(again.boolean("ParlorixScheduledNotices"), false);
  // A value of another type is not read as this one.
  EXPECT_FALSE(again.boolean("ParlorixAppearance"));
  EXPECT_FALSE(again.string("ParlorixScheduledNotices"));
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));
}

TEST_F(SettingsFile, AFileThatIsNotSettingsIsKeptAsideNotOverwritten) {
  // A cut-off object, valid JSON that is no object, and a file one byte over the limit.
  const std::string cases[] = {"{\"ParlorixPresence\": \"dock\"", "[1, 2, 3]",
                               std::string(JsonDefaults::maximumSize + 1, ' ')};
  for (const auto& text : cases) {
    write(text);
    JsonDefaults defaults(file);
    EXPECT_FALSE(defaults.string("ParlorixPresence"));
    defaults.setString("ParlorixPresence", "both");
    EXPECT_EQ(read(file.string() + ".unreadable"), text);
    EXPECT_EQ(JsonDefaults(file).string("ParlorixPresence"), "both");
    // Removed so that the next case cannot pass on this case's copy.
    fs::remove(file.string() + ".unreadable");
  }
}

TEST(Interface, RunsWithADisplayUnlessHeadless) {
  struct Case {
    Environment development;
    Environment process;
    bool wanted;
  };
  // PARLORIX_HEADLESS among the development values outweighs a display in the process environment,
  // and with neither display variable the interface does not run.
  const Case cases[] = {
      {{}, {{"DISPLAY", ":0"}}, true},
      {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{}, {{"DISPLAY", ""}}, false},
      {{}, {}, false},
      {{{"PARLORIX_HEADLESS", ""}}, {{"DISPLAY", ":0"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Interface::wanted(c.development, c.process), c.wanted);
  EXPECT_EQ(JsonDefaults::standardFile(fs::path("/tmp/dev")), "/tmp/dev/Settings/defaults.json");
}

}  // namespace
}  // namespace parlorix
