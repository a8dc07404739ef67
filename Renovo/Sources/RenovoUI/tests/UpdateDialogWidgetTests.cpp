// The update dialog on an offscreen window: the order of its buttons and
// its keys. Its pictures come from the interface's shared screenshot step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "RenovoUI/UpdateDialog.hpp"

namespace renovo::ui {
namespace {

// sendEvent() delivers the key before it returns, so the dialog has already reacted and its result
// can be read straight away.
int pressKey(UpdateDialog& dialog, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &press);
  return dialog.result();
}

TEST(UpdateDialogTest, ButtonsStandCancelFirstAndDefaultLast) {
  // The numbers are indexes into the buttons as given, from left to right, and -1 is the
  // stretching space. For A, B, C the row {2, -1, 1, 0} reads C, space, B, A: the default at the
  // far right and the last button apart from the rest.
  EXPECT_EQ(buttonRow(1), (std::vector<int>{-1, 0}));
  EXPECT_EQ(buttonRow(2), (std::vector<int>{-1, 1, 0}));
  EXPECT_EQ(buttonRow(3), (std::vector<int>{2, -1, 1, 0}));

  UpdateDialog dialog("Parlorix 2.0 is available", "A newer version is available.",
                      {"A", "B", "C"});
  dialog.show();
  // Sizing and one round of events let the layout place the buttons; before that their positions
  // mean nothing.
  dialog.adjustSize();
  QApplication::processEvents();
  int a = dialog.button(0)->geometry().x(), b = dialog.button(1)->geometry().x(),
      c = dialog.button(2)->geometry().x();
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  // The space stands between C and B.
  EXPECT_GT(b - (c + dialog.button(2)->width()), 24);
  // B and A stand at an ordinary spacing, which shows that the wide gap belongs to C alone.
  EXPECT_LE(a - (b + dialog.button(1)->width()), 16);
  EXPECT_EQ(dialog.windowTitle(), "Parlorix 2.0 is available");
  EXPECT_EQ(dialog.width(), 440);  // 20 + 400 + 20 without an icon

  QPixmap picture(64, 64);
  picture.fill(Qt::darkGreen);
  // The run of 300 letters has no place to break, and the width must still come out as the fixed
  // sum below. The longer text makes the window taller, not wider.
  UpdateDialog withIcon("T", "A long message that wraps. " + QString(300, 'w'), {"OK"},
                        QIcon(picture));
  withIcon.show();
  withIcon.adjustSize();
  QApplication::processEvents();
  EXPECT_EQ(withIcon.width(), 520);  // 20 + 64 + 16 + 400 + 20
  EXPECT_GT(withIcon.height(), dialog.height());
}

TEST(UpdateDialogTest, KeysAndClicksChoose) {
  // An empty chosen means the key must leave the dialog open. Escape takes the last button, 2 of
  // three or 1 of two, but a lone OK isn't a way to cancel, so there Escape does nothing. Space
  // chooses nothing either, even if a button has the focus.
  struct Case {
    QStringList buttons;
    int key;
    std::optional<int> chosen;
  } cases[] = {
      {{"A", "B", "C"}, Qt::Key_Return, 0},           {{"A", "B", "C"}, Qt::Key_Enter, 0},
      {{"A", "B", "C"}, Qt::Key_Escape, 2},           {{"A", "B"}, Qt::Key_Escape, 1},
      {{"OK"}, Qt::Key_Escape, std::nullopt},         {{"OK"}, Qt::Key_Return, 0},
      {{"A", "B", "C"}, Qt::Key_Space, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buttons.join(",").toStdString() + " key " + std::to_string(c.key));
    UpdateDialog dialog("T", "M", c.buttons);
    dialog.show();
    QApplication::processEvents();
    pressKey(dialog, c.key);
    EXPECT_EQ(dialog.isVisible(), !c.chosen);
    if (c.chosen) {
      EXPECT_EQ(dialog.choice(), *c.chosen);
    }
  }
  // A click gives the button's index in the list as passed, not its place in the row.
  UpdateDialog clicked("T", "M", {"A", "B", "C"});
  clicked.show();
  clicked.button(1)->click();
  EXPECT_EQ(clicked.choice(), 1);
  EXPECT_FALSE(clicked.isVisible());
}

TEST(UpdateDialogTest, RunReturnsThePressedButton) {
  // run() doesn't return until a button is pressed, so the press is queued beforehand and happens
  // inside its event loop. The test holds no pointer to that dialog and finds it among the visible
  // top-level windows.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<UpdateDialog*>(w); d && d->isVisible()) d->button(1)->click();
  });
  EXPECT_EQ(UpdateDialog::run("T", "A long message that wraps across lines. " + QString(200, 'w'),
                              {"Update and Relaunch", "Download", "Later"}),
            1);
}

}  // namespace
}  // namespace renovo::ui
