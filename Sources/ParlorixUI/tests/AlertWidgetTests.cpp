// Questions to the person: which button answers yes, and texts shown as
// they are.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "ParlorixUI/widgets/Alerts.hpp"

namespace parlorix {
namespace {

// Clicks the button titled `title` of the message box once it is up, and
// notes what the box showed.
struct Answerer {
  explicit Answerer(QString title) : title(std::move(title)) {}
  QString title;
  QMessageBox::ButtonRole role = QMessageBox::InvalidRole;
  QStringList labels;
  void arm() {
    QTimer::singleShot(0, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      for (auto* label : box->findChildren<QLabel*>())
        if (label->textFormat() == Qt::PlainText) labels << label->text();
      for (auto* button : box->buttons()) {
        if (button->text() == title) {
          role = box->buttonRole(button);
          button->click();
          return;
        }
      }
      box->reject();
    });
  }
};

TEST(Alerts, TheFirstButtonAloneAnswersYes) {
  QtAlerts alerts;
  Confirmation unlink{"Unlink <b>Ana</b>’s phone?", "Messages stay on this computer.", "Unlink",
                      true, "Keep"};
  Answerer yes{QStringLiteral("Unlink")};
  yes.arm();
  EXPECT_TRUE(alerts.ask(unlink));
  EXPECT_EQ(yes.role, QMessageBox::DestructiveRole);
  EXPECT_TRUE(yes.labels.contains(QStringLiteral("Unlink <b>Ana</b>’s phone?")));

  Answerer keep{QStringLiteral("Keep")};
  keep.arm();
  EXPECT_FALSE(alerts.ask(unlink));

  unlink.destructive = false;
  Answerer ordinary{QStringLiteral("Unlink")};
  ordinary.arm();
  EXPECT_TRUE(alerts.ask(unlink));
  EXPECT_EQ(ordinary.role, QMessageBox::AcceptRole);

  Answerer closed{QStringLiteral("(none)")};  // closed without a button
  closed.arm();
  EXPECT_FALSE(alerts.ask(unlink));
}

}  // namespace
}  // namespace parlorix
