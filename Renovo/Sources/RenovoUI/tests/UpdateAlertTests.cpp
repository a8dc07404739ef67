// What a manual check shows and what each answer starts, without a display.
#include <gtest/gtest.h>

#include "RenovoUI/UpdateAlert.hpp"

namespace renovo::ui {
namespace {

// Builds the one update these tests use, version 2.0 with a 64-character digest. Leaving out the
// archive makes an update that can't be installed in place, while the page address stays set, so a
// download can be offered for it all the same.
UpdateManifest manifest(std::optional<std::string> archive, std::optional<std::string> notes = {},
                        std::string url = "https://parlorix.test/Parlorix.img") {
  return {"2.0", url, {}, notes, archive, std::string(64, 'a'), {}};
}

// An install is offered only when two things hold: the manifest names an archive and the flag
// passed to offer() is true. Losing either one turns the offer into a download of the same
// manifest, which the second and third checks show one at a time.
TEST(UpdateAlertTest, OffersFollowTheCheckersState) {
  auto installable = manifest("https://parlorix.test/a.zip");
  auto imageOnly = manifest(std::nullopt);
  using S = UpdateChecker;
  EXPECT_EQ(offer(S::Available{installable}, true), Offer{Offer::Install{installable}});
  EXPECT_EQ(offer(S::Available{installable}, false), Offer{Offer::Download{installable}});
  EXPECT_EQ(offer(S::Available{imageOnly}, true), Offer{Offer::Download{imageOnly}});
  EXPECT_EQ(offer(S::Failed{"no"}, true), Offer{Offer::Failed{"no"}});
  EXPECT_EQ(offer(S::UpToDate{}, true), Offer{Offer::UpToDate{}});
  // Idle and Checking both end as None, so asking before a check has finished shows no window
  // instead of a wrong answer.
  EXPECT_EQ(offer(S::Idle{}, true), Offer{Offer::None{}});
  EXPECT_EQ(offer(S::Checking{}, true), Offer{Offer::None{}});
}

TEST(UpdateAlertTest, PromptsForEachOffer) {
  // Fixes the application's name and the running version at 1.0, so each check below varies just
  // the offer and, for one download, the reason an in-place install isn't possible.
  auto p = [](const Offer& o, std::optional<std::string> reason = {}) {
    return promptFor(o, "Parlorix", "1.0", reason);
  };
  EXPECT_EQ(p({Offer::None{}}), std::nullopt);
  EXPECT_EQ(
      p({Offer::UpToDate{}}),
      (Prompt{false, false, "You're up to date", "Parlorix 1.0 is the latest version.", {"OK"}}));
  EXPECT_EQ(p({Offer::Failed{"The update server returned status 404."}}),
            (Prompt{false,
                    true,
                    "Couldn't check for updates",
                    "The update server returned status 404.",
                    {"OK"}}));
  EXPECT_EQ(p({Offer::Install{manifest("https://parlorix.test/a.zip")}}),
            (Prompt{true,
                    false,
                    "Parlorix 2.0 is available",
                    "A newer version is available. Parlorix can install it and relaunch.",
                    {"Update and Relaunch", "Download", "Later"}}));
  // Empty notes differ from absent ones: an empty string is shown as it is and leaves the body
  // blank, while absent notes are replaced by the standard sentence seen in the check above.
  EXPECT_EQ(p({Offer::Install{manifest("https://parlorix.test/a.zip", "")}})->body, "");
  // The body is built in order: the notes, a blank line, the reason with a space after it, then
  // how to install the downloaded archive. The reason comes before the instructions because it
  // explains why they are needed.
  EXPECT_EQ(p({Offer::Download{manifest(std::nullopt, "Faster.")}},
              "Install Parlorix in ~/.local/opt (./scripts/install) to update it in place."),
            (Prompt{true,
                    false,
                    "Parlorix 2.0 is available",
                    "Faster.\n\nInstall Parlorix in ~/.local/opt (./scripts/install) to update it "
                    "in place. Downloading saves the update\u2019s archive \u2014 unpack it and "
                    "install the Parlorix.app inside with ./scripts/install, which puts it in "
                    "~/.local/opt.",
                    {"Download Archive\u2026", "Later"}}));
  // With neither notes nor a reason, the standard sentence takes the notes' place and the
  // instructions follow the blank line directly, with no stray space where the reason would stand.
  EXPECT_EQ(p({Offer::Download{manifest(std::nullopt)}})->body,
            "A newer version is available.\n\nDownloading saves the update\u2019s archive "
            "\u2014 unpack it and install the Parlorix.app inside with ./scripts/install, which "
            "puts it in ~/.local/opt.");
}

// The number given to actionFor() is the index of the pressed button in the list promptFor()
// returns, so the two must change together. For an install, 0 installs, 1 opens the page address
// and 2 is Later; for a download, 0 opens and 1 is Later.
TEST(UpdateAlertTest, AnswersStartTheirActionsAndOpenOnlyWebAddresses) {
  Offer install{Offer::Install{manifest("https://parlorix.test/a.zip")}};
  EXPECT_EQ(actionFor(install, 0), (Action{Action::Kind::install, ""}));
  EXPECT_EQ(actionFor(install, 1),
            (Action{Action::Kind::open, "https://parlorix.test/Parlorix.img"}));
  // A default-constructed Action stands for doing nothing, which is what putting the update off
  // must give.
  EXPECT_EQ(actionFor(install, 2), Action{});
  Offer download{Offer::Download{manifest(std::nullopt)}};
  EXPECT_EQ(actionFor(download, 0).kind, Action::Kind::open);
  EXPECT_EQ(actionFor(download, 1), Action{});
  // The address comes from the feed, so its scheme is checked before it is opened. Plain http is
  // refused along with file and ssh; the pressed button then starts nothing at all.
  for (const char* url : {"file:///home/me/.bashrc", "http://parlorix.test/x", "ssh://host/"}) {
    Offer hostile{Offer::Download{manifest(std::nullopt, {}, url)}};
    EXPECT_EQ(actionFor(hostile, 0), Action{}) << url;
  }
}

// An absent failure means the install succeeded and a cancelled one was the person's own choice,
// so neither produces a prompt.
TEST(UpdateAlertTest, OnlyARealFailureOfAnInstallIsShown) {
  EXPECT_EQ(installFailurePrompt(std::nullopt, "Parlorix", "https://p.test/i"), std::nullopt);
  EXPECT_EQ(installFailurePrompt(Failure::cancelled(), "Parlorix", "https://p.test/i"),
            std::nullopt);
  EXPECT_EQ(
      installFailurePrompt(Failure(Failure::Kind::noAppInArchive), "Parlorix", "https://p.test/i"),
      (Prompt{false,
              true,
              "Couldn't install the update",
              "The download didn't contain an app.",
              {"OK", "Download Archive\u2026"}}));
  // Without an address to open there is nothing behind a download button, so OK stands alone.
  EXPECT_EQ(installFailurePrompt(Failure::download("x"), "Parlorix", std::nullopt)->buttons,
            std::vector<std::string>{"OK"});
  // Index 1 is the download button that follows OK in the failure prompt; index 0 only closes it.
  EXPECT_EQ(installFailureAction("https://p.test/i", 1),
            (Action{Action::Kind::open, "https://p.test/i"}));
  EXPECT_EQ(installFailureAction("https://p.test/i", 0), Action{});
}

}  // namespace
}  // namespace renovo::ui
