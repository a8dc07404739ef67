// What the update banner says and offers for each state of the checker.
#include <gtest/gtest.h>

#include "RenovoUI/UpdateBanner.hpp"
#include "support/TestConfiguration.hpp"

namespace renovo::ui {
namespace {

using Action = BannerPresentation::Action;

// With archive false the manifest keeps its page address but has nothing to install in place,
// which is the row that must end in a download.
UpdateManifest update(std::optional<std::string> notes, bool archive = true) {
  return {"2.0",
          "https://parlorix.test/P.img",
          {},
          notes,
          archive ? std::optional<std::string>("https://parlorix.test/P.zip") : std::nullopt,
          std::string(64, 'a'),
          {}};
}

// Each row changes one influence on the banner. A failure replaces the notes as the detail and is
// marked as one, yet the install stays on offer so it can be tried again. A reason against
// replacing the app, or a missing archive, turns the action into a download, and a running install
// turns it into updating.
TEST(UpdateBannerTest, ShowsThePendingUpdateAndItsAction) {
  const std::string reason =
      "Install Parlorix in ~/.local/opt (./scripts/install) to update it in place.";
  struct Case {
    const char* name;
    std::optional<UpdateManifest> pending;
    std::optional<std::string> failure;
    bool installing;
    std::optional<std::string> reason;
    std::optional<std::string> detail;
    bool detailIsFailure;
    Action action;
  } cases[] = {
      {"notes", update("Faster."), {}, false, {}, "Faster.", false, Action::install},
      {"empty notes", update(""), {}, false, {}, std::nullopt, false, Action::install},
      {"failure over notes",
       update("Faster."),
       "The download didn't contain an app.",
       false,
       {},
       "The download didn't contain an app.",
       true,
       Action::install},
      {"cannot replace itself",
       update({}),
       {},
       false,
       reason,
       std::nullopt,
       false,
       Action::download},
      {"no archive", update({}, false), {}, false, {}, std::nullopt, false, Action::download},
      {"installing", update({}), {}, true, {}, std::nullopt, false, Action::updating},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest goes in twice, as the pending update and inside the Available state, as the two
    // would agree after a check. Every row must therefore set pending, since it is dereferenced
    // here.
    auto b = bannerPresentation(c.pending, UpdateChecker::Available{*c.pending}, c.failure,
                                c.installing, c.reason, "Parlorix");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "Parlorix 2.0 is available");
    EXPECT_EQ(b->detail, c.detail);
    EXPECT_EQ(b->detailIsFailure, c.detailIsFailure);
    EXPECT_EQ(b->action, c.action);
    // The help always ends with the fixed sentence; a reason is put before it with one space
    // between, and without a reason nothing precedes it.
    EXPECT_EQ(b->downloadHelp, (c.reason ? *c.reason + " " : std::string()) +
                                   "Install Parlorix in ~/.local/opt with ./scripts/install.");
  }
  // No pending update means no banner, even though the checker has a result.
  EXPECT_EQ(bannerPresentation(std::nullopt, UpdateChecker::UpToDate{}, {}, false, {}, "Parlorix"),
            std::nullopt);
}

TEST(UpdateBannerTest, ADismissedVersionStaysAwayUntilAnotherIsFound) {
  auto defaults = std::make_shared<MemoryDefaults>();
  // The fetch function captures this string by reference, so assigning to it later changes what
  // the next check finds.
  std::string feed = R"({"version":"2.0","url":"https://parlorix.test/P.img"})";
  UpdaterConfiguration configuration =
      testing::testConfiguration(defaults, "https://p.test/", "team");
  UpdateChecker checker(
      configuration, [&](const std::string&) { return feed; }, "1.0", SystemVersion{12, 0, 0});
  // One time serves all three checks, which shows that check() fetches whenever it is called and
  // doesn't wait until a check is due.
  auto now = std::chrono::system_clock::now();
  checker.check(now);
  ASSERT_TRUE(bannerPresentation(checker));
  checker.dismissCurrent();
  EXPECT_EQ(bannerPresentation(checker), std::nullopt);
  // Finding 2.0 again must not bring the banner back, because the dismissal belongs to the version
  // and outlasts a new check.
  checker.check(now);
  EXPECT_EQ(bannerPresentation(checker), std::nullopt);
  // 2.1 is not the dismissed version, so the banner returns without anything having to clear the
  // dismissal.
  feed = R"({"version":"2.1","url":"https://parlorix.test/P.img"})";
  checker.check(now);
  EXPECT_EQ(bannerPresentation(checker)->title, "Parlorix 2.1 is available");
}

}  // namespace
}  // namespace renovo::ui
