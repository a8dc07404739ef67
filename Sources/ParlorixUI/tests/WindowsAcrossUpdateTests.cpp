// The windows an update's relaunch opens again: what is kept before the
// quit, what the next launch opens (once), what a refused quit withdraws,
// and state files that are not what keep() wrote.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "Fakes.hpp"
#include "ParlorixUI/model/WindowsAcrossUpdate.hpp"

namespace parlorix::testing {
namespace {

namespace fs = std::filesystem;

// Lets a test say which page or chat each window is showing. An empty value means the window has
// nothing particular to restore.
struct ShownWindows : FakeWindows {
  std::optional<MainPage> mainPage;
  std::optional<ChatKey> chat;
  std::optional<SettingsPage> settingsPage;
  std::optional<MainPage> shownMainPage() const override { return mainPage; }
  std::optional<ChatKey> shownChat() const override { return chat; }
  std::optional<SettingsPage> shownSettingsPage() const override { return settingsPage; }
};

// before and after are the windows of two launches. They share nothing but defaults and file, so
// whatever comes back in after must have gone through those two. The process ID in the folder's
// name keeps test programs running side by side apart.
struct Launches : ::testing::Test {
  fs::path folder = fs::temp_directory_path() /
                    ("parlorix-kept-windows-" + std::to_string(QCoreApplication::applicationPid()));
  fs::path file = folder / "kept-windows.json";
  MemoryDefaults defaults;
  ShownWindows before;
  ShownWindows after;
  void SetUp() override { fs::remove_all(folder); }
  void TearDown() override { fs::remove_all(folder); }
  // The next launch, with the same settings and folder.
  std::vector<std::string> relaunch() {
    // The log is emptied and a new WindowsAcrossUpdate is made for each launch, so a second call
    // shows only what that launch opened and nothing can be remembered in the object.
    after.log.clear();
    WindowsAcrossUpdate(defaults, file, after).finishRelaunch();
    return after.log;
  }
  void write(const std::string& text) {
    // The folder is made here because these tests write the file without keep() having run first.
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary) << text;
  }
};

TEST_F(Launches, TheOpenWindowsComeBackOnceWithWhatTheyShowed) {
  before.shown = {{WindowKind::main, true},
                  {WindowKind::messages, true},
                  {WindowKind::settings, true},
                  {WindowKind::handOver, true}};
  before.mainPage = MainPage::scheduled;
  before.chat = ChatKey(Account("+1"), "a@s.whatsapp.net");
  before.settingsPage = SettingsPage::updates;
  WindowsAcrossUpdate(defaults, file, before).keep();
  // Keeping leaves two traces, the mark in the settings and the file. The next launch must remove
  // both, or the windows would open again at a later start.
  EXPECT_EQ(defaults.boolean(WindowsAcrossUpdate::keptKey), true);
  ASSERT_TRUE(fs::exists(file));

  EXPECT_EQ(relaunch(), (std::vector<std::string>{"main page 2", "messages",
                                                  "open chat a@s.whatsapp.net", "settings page 6"}))
      << "the agent ID window belongs to its moment and is not kept";
  EXPECT_EQ(defaults.boolean(WindowsAcrossUpdate::keptKey), false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(relaunch().empty()) << "kept windows came back twice";
}

TEST_F(Launches, ClosedWindowsAndARefusedQuitKeepNothing) {
  // A window that is in made but not in shown exists without being open, and openWindows() leaves
  // it out.
  before.made = {{WindowKind::main, true}};  // made, then closed
  before.shown = {{WindowKind::settings, true}};
  WindowsAcrossUpdate keeper(defaults, file, before);
  keeper.keep();
  // The list goes through encode() and decode(), so this checks the written form as well. The
  // settings window had no page set, and its three optional parts come back empty.
  EXPECT_EQ(WindowsAcrossUpdate::decode(WindowsAcrossUpdate::encode(keeper.openWindows())),
            (std::vector<KeptWindow>{{WindowKind::settings, {}, {}, {}}}));
  // Withdraws both the mark and the file, so the relaunch after it finds nothing to open.
  keeper.cancel();
  EXPECT_EQ(defaults.boolean(WindowsAcrossUpdate::keptKey), false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(relaunch().empty());
}

TEST_F(Launches, AStateFileThatKeepDidNotWriteOpensOnlyWhatItCanRead) {
  struct Case {
    std::string name, text;
    bool kept;
    std::vector<std::string> opened;
  };
  // The padding alone is maximumSize characters long, so with the JSON around it the text is over
  // the limit. It is valid JSON and names the main window, which leaves its size as the reason
  // nothing opens.
  std::string huge = R"({"windows":[{"window":"main"}],"pad":")" +
                     std::string(WindowsAcrossUpdate::maximumSize, 'x') + "\"}";
  // In the last case the hand-over window and the number 7 are skipped. The settings window opens
  // without the unknown page "nope", messages opens without a chat since only an account is given,
  // and the second settings entry is dropped, so "privacy" is never opened.
  for (const auto& c : std::vector<Case>{
           {"not marked as kept", R"({"windows":[{"window":"main"}]})", false, {}},
           {"not JSON", "\x01{windows", true, {}},
           {"not an object", R"([{"window":"main"}])", true, {}},
           {"larger than any kept list", huge, true, {}},
           {"unknown and repeated entries",
            R"({"windows":[{"window":"handOver"},7,{"window":"settings","page":"nope"},)"
            R"({"window":"messages","account":"+1"},{"window":"settings","page":"privacy"}]})",
            true,
            {"settings", "messages"}}}) {
    write(c.text);
    if (c.kept) defaults.setBoolean(WindowsAcrossUpdate::keptKey, true);
    EXPECT_EQ(relaunch(), c.opened) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name << ": the file would be read at every launch";
    // The first case never sets the mark, so no value counts as false here.
    EXPECT_EQ(defaults.boolean(WindowsAcrossUpdate::keptKey).value_or(false), false) << c.name;
  }
}

TEST_F(Launches, AStateFileThatCannotBeWrittenKeepsNothing) {
  before.shown = {{WindowKind::main, true}};
  // The file path given to keep() lies below this plain file, so its folder cannot be made and the
  // write fails.
  write("");  // a file where the folder would be
  WindowsAcrossUpdate(defaults, file / "kept-windows.json", before).keep();
  // No value, rather than false, shows that the mark was not touched at all: it must not promise a
  // file that is not there.
  EXPECT_EQ(defaults.boolean(WindowsAcrossUpdate::keptKey), std::nullopt);
}

}  // namespace
}  // namespace parlorix::testing
