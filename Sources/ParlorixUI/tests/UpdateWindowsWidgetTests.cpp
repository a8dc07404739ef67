// The update windows and the title band through the shared screenshot
// step: each alert and dialog a check can end in, the progress window in
// its stages, and both sizes of the band, at their smallest and largest,
// in a light and a dark desktop palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "Framewright/Titlebar.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"
#include "RenovoUI/UpdateAlert.hpp"
#include "RenovoUI/UpdatePresenter.hpp"
#include "RenovoUI/UpdateProgress.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;
using namespace renovo;
using namespace renovo::ui;

// Makes a version 2.0 to set against the 1.0 the cases pass as the running one. The archive is
// what differs between the offers below: Install gets one, Download gets none and has only the
// page in url.
UpdateManifest manifest(std::optional<std::string> archive, std::optional<std::string> notes = {}) {
  UpdateManifest m;
  m.version = "2.0";
  m.url = "https://parlorix.test/download";
  m.archive = std::move(archive);
  m.notes = std::move(notes);
  return m;
}

TEST(UpdateWindows, EveryAlertFitsAndIsReachable) {
  struct Case {
    const char* name;
    // Optional because promptFor() may give no prompt; the loop asserts that there is one before
    // it is dereferenced.
    std::optional<Prompt> prompt;
  };
  const Case cases[] = {
      {"update-alert-up-to-date", promptFor({Offer::UpToDate{}}, "Parlorix", "1.0", {})},
      {"update-alert-check-failed",
       promptFor({Offer::Failed{"The update server returned status 404."}}, "Parlorix", "1.0", {})},
      {"update-alert-install",
       promptFor({Offer::Install{manifest("https://parlorix.test/a.tar.xz",
                                          "Faster search and a calmer tray.")}},
                 "Parlorix", "1.0", {})},
      {"update-alert-download",
       promptFor({Offer::Download{manifest(std::nullopt)}}, "Parlorix", "1.0",
                 "Install Parlorix in ~/.local/opt (./scripts/install) to update it in place.")},
      {"update-alert-install-failed",
       installFailurePrompt(Failure::download("The connection was reset."), "Parlorix",
                            "https://parlorix.test/download")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT leaves the whole test, so a case without a prompt also ends the cases after it,
    // while the EXPECT on the buttons lets the loop go on.
    ASSERT_TRUE(c.prompt);
    auto window = UpdatePresenter::window(*c.prompt);
    window->show();
    // Lets the events that showing the window has queued run before its buttons are read and its
    // picture is taken.
    QApplication::processEvents();
    // Buttons are compared by their text and only in one direction: each button the prompt names
    // must be visible in the window, but a further visible button does not fail the test.
    QStringList shown;
    for (auto* button : window->findChildren<QPushButton*>())
      if (button->isVisibleTo(window.get())) shown << button->text();
    for (const auto& button : c.prompt->buttons)
      EXPECT_TRUE(shown.contains(QString::fromStdString(button))) << button;
    saveDesktopScreenshots(*window, c.name);
  }
}

TEST(UpdateWindows, TheProgressWindowInItsStages) {
  // One window goes through all the stages, as in a real install, so anything a stage leaves
  // behind would show in the next stage's pictures. The callback it is given does nothing here.
  UpdateProgressWindow window([] {});
  // As the application makes it: it reads as a window.
  useWindowRole(window);
  struct Case {
    const char* name;
    InstallStage stage;
  };
  const Case cases[] = {
      {"update-progress-downloading", InstallStage::downloading(300'000, 1'000'000)},
      {"update-progress-verifying", InstallStage::verifying()},
      {"update-progress-relaunching", InstallStage::relaunching()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.present("Parlorix", "2.0", c.stage, true);
    window.show();
    QApplication::processEvents();
    saveDesktopScreenshots(window, c.name);
  }
}

TEST(UpdateWindows, TheTitleBandInBothSizes) {
  for (auto [size, name] :
       {std::pair{framewright::TitlebarSize::large, "framewright-band-large"},
        std::pair{framewright::TitlebarSize::small, "framewright-band-small"}}) {
    SCOPED_TRACE(name);
    // A new window for each size, so the second band is not configured on top of the first.
    QWidget window;
    // The label alone would allow a far smaller window; this floor leaves the band room for its
    // title in the smallest picture.
    window.setMinimumSize(360, 160);
    auto* content = new QLabel(QStringLiteral("Content"));
    content->setAlignment(Qt::AlignCenter);
    auto* title = new framewright::TitlebarTitle(QStringLiteral("Scheduled Sends"));
    framewright::configure(
        &window, content, size,
        framewright::TitlebarBackground::of(framewright::TitlebarBackground::Kind::solid), true,
        {title});
    window.show();
    QApplication::processEvents();
    saveDesktopScreenshots(window, name);
  }
}

}  // namespace
}  // namespace parlorix
