// The kit's own modal dialog: the application's icon, a bold title, a
// message and a row of buttons. Index 0 is the default choice (Return), the
// last index the cancelling one (Escape); the dialog has no close button,
// so only a button ends it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QPushButton;

namespace renovo::ui {

// The button row left to right: indices, with -1 for the flexible space.
// Two buttons: space, 1, 0; three: 2, space, 1, 0; one: space, 0.
std::vector<int> buttonRow(int count);
// The button a key presses: Return and Enter press 0, Escape the last one
// when there are two or more.
std::optional<int> buttonForKey(int key, int count);

class UpdateDialog : public QDialog {
 public:
  UpdateDialog(const QString& title, const QString& message, const QStringList& buttons,
               const QIcon& icon = QIcon(), QWidget* parent = nullptr);

  // The pressed button; the last index until one is pressed.
  int choice() const { return choice_; }
  QPushButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
  void choose(int index);

  // Shows the dialog modally and returns the pressed button.
  static int run(const QString& title, const QString& body, const QStringList& buttons);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  int choice_ = 0;
  std::vector<QPushButton*> buttons_;
};

}  // namespace renovo::ui
