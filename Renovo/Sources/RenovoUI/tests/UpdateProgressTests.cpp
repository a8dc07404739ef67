// The progress window's texts, bar and closing, and its pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "RenovoUI/UpdateProgress.hpp"

namespace renovo::ui {
namespace {

TEST(UpdateProgressTest, StagesReadAsThePersonExpects) {
  using S = InstallStage;
  // The fraction needs a known total above zero; with none, or a total of 0, it stays empty and
  // the line gives only the bytes so far. Sizes count in thousands, so 500,000 of 1,000,000 reads
  // 500 KB of 1 MB at 0.5. More bytes than announced, 2,000 of 1,000, stop the fraction at 1.0
  // while the text keeps the real figures.
  struct Case {
    std::optional<S> stage;
    std::optional<double> fraction;
    std::string line;
    bool reopens;
  } cases[] = {
      {std::nullopt, std::nullopt, "Finishing\u2026", false},
      {S::downloading(0, std::nullopt), std::nullopt, "Downloading \u2014 Zero bytes", false},
      {S::downloading(250, 0), std::nullopt, "Downloading \u2014 250 bytes", false},
      {S::downloading(500'000, 1'000'000), 0.5, "Downloading \u2014 500 KB of 1 MB", false},
      {S::downloading(2'000, 1'000), 1.0, "Downloading \u2014 2 KB of 1 KB", false},
      {S::verifying(), std::nullopt, "Verifying the download\u2026", false},
      {S::relaunching(), std::nullopt, "Relaunching\u2026", true},
  };
  for (const auto& c : cases) {
    auto p = progressPresentation("Parlorix", "2.0", c.stage);
    EXPECT_EQ(p.title, "Updating Parlorix");
    EXPECT_EQ(p.version, "Version 2.0");
    EXPECT_EQ(p.fraction, c.fraction) << c.line;
    EXPECT_EQ(p.stage, c.line);
    EXPECT_EQ(p.reopenNote.has_value(), c.reopens);
  }
  // The note that the application comes back belongs to relaunching and doesn't depend on a
  // version being known.
  EXPECT_EQ(progressPresentation("Parlorix", std::nullopt, S::relaunching()).reopenNote,
            "Parlorix will reopen in a moment.");
  EXPECT_EQ(progressPresentation("Parlorix", std::nullopt, std::nullopt).version, std::nullopt);
}

TEST(UpdateProgressTest, ClosesWhenTheInstallStopsAndCancels) {
  // Closing follows the change from installing to not installing. A window made before the install
  // has begun sees false first, and must not take that for the end.
  InstallWatch watch;
  EXPECT_FALSE(watch.closesOn(false));  // the first value is no change
  EXPECT_FALSE(watch.closesOn(true));
  EXPECT_TRUE(watch.closesOn(false));

  int cancels = 0;
  UpdateProgressWindow window([&] { ++cancels; });
  // The bar counts in thousandths, so 300,000 of 1,000,000 bytes stands at 300 of 1000.
  window.present("Parlorix", "2.0", InstallStage::downloading(300'000, 1'000'000), true);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.bar()->maximum(), 1000);
  EXPECT_EQ(window.bar()->value(), 300);
  window.present("Parlorix", "2.0", InstallStage::verifying(), true);
  EXPECT_EQ(window.bar()->maximum(), 0);  // indeterminate
  // Relaunching is too late to cancel, so the button goes. isHidden() asks about the button itself
  // and would not be satisfied by a hidden window around it.
  window.present("Parlorix", "2.0", InstallStage::relaunching(), true);
  EXPECT_TRUE(window.cancelButton()->isHidden());
  // The last argument turns from true to false here, and that alone closes the window.
  window.present("Parlorix", "2.0", std::nullopt, false);
  EXPECT_FALSE(window.isVisible());

  // Shares the counter with the first window. The count of exactly 1 below therefore also shows
  // that a window closing by itself at the end of an install doesn't report a cancel.
  UpdateProgressWindow other([&] { ++cancels; });
  other.present("Parlorix", "2.0", InstallStage::downloading(0, std::nullopt), true);
  other.show();
  other.cancelButton()->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(other.isVisible());
}

}  // namespace
}  // namespace renovo::ui
