// A manual check's outcome as the person meets it, with the prompts
// answered by the test.
#include <gtest/gtest.h>

#include "RenovoUI/UpdatePresenter.hpp"
#include "support/TestConfiguration.hpp"

namespace renovo::ui {
namespace {

// A presenter whose surroundings are all replaced: the feed is a string, prompts are recorded and
// answered from a list, and addresses are noted instead of opened. The install calls its
// completion before returning, so everything present() or install() causes has happened when it
// returns.
struct Scene {
  Scene() {
    configuration =
        testing::testConfiguration(std::make_shared<MemoryDefaults>(), "https://p.test/", "team");
    checker = std::make_unique<UpdateChecker>(
        configuration, [this](const std::string&) { return feed; }, "1.0", SystemVersion{12, 0, 0});
    // A folder this process can write to, so an in-place install is offered.
    checker->installEnvironment.bundle = std::filesystem::temp_directory_path() / "Parlorix.app";
    presenter = std::make_unique<UpdatePresenter>(
        *checker,
        [this](std::function<void(const std::optional<Failure>&)> finished) {
          ++installs;
          finished(installOutcome);
        },
        [this](const Prompt& p) {
          asked.push_back(p);
          // Answers are used up from the front. When none are left the last button is pressed, for
          // example index 2, Later, of the three an install offers.
          return answers.empty() ? static_cast<int>(p.buttons.size()) - 1 : [&] {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
          }();
        },
        [this](const std::string& url) { opened.push_back(url); });
  }
  UpdaterConfiguration configuration;
  // Names an archive with a digest of 64 characters, so that the update can be offered for install
  // and not just for download.
  std::string feed = R"({"version":"2.0","url":"https://parlorix.test/P.img",)"
                     R"("archive":"https://parlorix.test/P.zip","sha256":")" +
                     std::string(64, 'a') + "\"}";
  std::unique_ptr<UpdateChecker> checker;
  std::unique_ptr<UpdatePresenter> presenter;
  std::vector<Prompt> asked;
  std::vector<int> answers;
  std::vector<std::string> opened;
  std::optional<Failure> installOutcome;
  int installs = 0;
};

TEST(UpdatePresenterTest, AnOfferInstallsOrOpensTheDiskImage) {
  Scene s;
  s.presenter->present();  // idle: nothing
  EXPECT_TRUE(s.asked.empty());
  s.checker->check(std::chrono::system_clock::now());
  // Index 1 is Download, which opens the manifest's url, P.img, and not the P.zip archive an
  // install would fetch.
  s.answers = {1};
  s.presenter->present();
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].buttons[0], "Update and Relaunch");
  EXPECT_EQ(s.opened, std::vector<std::string>{"https://parlorix.test/P.img"});

  // No new check is made: the checker still holds the update after the first answer, so it is
  // offered again.
  s.answers = {0};
  s.presenter->present();
  EXPECT_EQ(s.installs, 1);
  EXPECT_EQ(s.asked.size(), 2u);  // a successful install shows nothing more
}

// Calls install() directly, with no offer first, so any prompt recorded here can come only from
// the outcome.
TEST(UpdatePresenterTest, OnlyAFailedInstallIsReported) {
  Scene s;
  s.checker->check(std::chrono::system_clock::now());
  s.installOutcome = Failure::cancelled();
  s.presenter->install();
  EXPECT_TRUE(s.asked.empty());

  s.installOutcome = Failure::download("the server returned 206");
  // In the failure prompt index 1 is the download button, so a failed install still leads to the
  // same address as the offer does.
  s.answers = {1};
  s.presenter->install();
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].title, "Couldn't install the update");
  EXPECT_EQ(s.asked[0].body, "Couldn't download the update: the server returned 206");
  EXPECT_EQ(s.opened, std::vector<std::string>{"https://parlorix.test/P.img"});
}

}  // namespace
}  // namespace renovo::ui
