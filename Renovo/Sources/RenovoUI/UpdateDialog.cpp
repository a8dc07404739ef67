#include "RenovoUI/UpdateDialog.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace renovo::ui {

std::vector<int> buttonRow(int count) {
  std::vector<int> row;
  if (count <= 0) return row;
  if (count >= 3) row.push_back(count - 1);
  row.push_back(-1);
  for (int i = count >= 3 ? count - 2 : count - 1; i >= 0; --i)
    row.push_back(i);
  return row;
}

std::optional<int> buttonForKey(int key, int count) {
  if (count <= 0) return std::nullopt;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return 0;
  if (key == Qt::Key_Escape && count > 1) return count - 1;
  return std::nullopt;
}

UpdateDialog::UpdateDialog(const QString& title, const QString& message, const QStringList& buttons,
                           const QIcon& icon, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  choice_ = static_cast<int>(buttons.size()) - 1;
  setWindowTitle(title);
  setModal(true);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(16);
  outer->setAlignment(Qt::AlignTop);
  if (!icon.isNull()) {
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setFixedSize(64, 64);
    outer->addWidget(picture, 0, Qt::AlignTop);
  }
  auto* column = new QWidget;
  column->setFixedWidth(400);
  auto* text = new QVBoxLayout(column);
  text->setContentsMargins(0, 6, 0, 0);
  text->setSpacing(10);
  QFont font = QApplication::font();
  font.setPointSizeF(10);
  auto* heading = new QLabel(title);
  QFont bold = font;
  bold.setBold(true);
  heading->setFont(bold);
  heading->setWordWrap(true);
  heading->setTextFormat(Qt::PlainText);
  auto* body = new QLabel(message);
  body->setFont(font);
  body->setWordWrap(true);
  body->setTextFormat(Qt::PlainText);
  text->addWidget(heading);
  text->addWidget(body);
  // The column is fixed at 400: each wrapped text gets the lines it takes
  // there. A fixed-size dialog is sized from the labels' hints, which guess
  // a narrower, taller or shorter shape, and cut a long body.
  for (QLabel* wrapped : {heading, body})
    wrapped->setMinimumHeight(wrapped->heightForWidth(column->width()));

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 10, 0, 0);
  row->setSpacing(12);
  buttons_.resize(static_cast<std::size_t>(buttons.size()));
  for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
    auto* b = new QPushButton(buttons.at(i));
    b->setObjectName(QStringLiteral("button%1").arg(i));
    b->setAutoDefault(false);
    b->setDefault(i == 0);
    connect(b, &QPushButton::clicked, this, [this, i] { choose(i); });
    buttons_[static_cast<std::size_t>(i)] = b;
  }
  for (int index : buttonRow(static_cast<int>(buttons.size()))) {
    if (index < 0)
      row->addStretch(1);
    else
      row->addWidget(buttons_[static_cast<std::size_t>(index)]);
  }
  text->addLayout(row);
  outer->addWidget(column, 0, Qt::AlignTop);
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

void UpdateDialog::choose(int index) {
  choice_ = index;
  done(index);
}

void UpdateDialog::keyPressEvent(QKeyEvent* event) {
  if (auto index = buttonForKey(event->key(), static_cast<int>(buttons_.size()))) {
    choose(*index);
    return;
  }
  // Escape with a single button, and every other key, presses nothing.
  event->accept();
}

void UpdateDialog::reject() {
  // The window manager's close counts as the cancelling choice, unless
  // there is only one button, which then must be pressed.
  if (buttons_.size() > 1) choose(static_cast<int>(buttons_.size()) - 1);
}

int UpdateDialog::run(const QString& title, const QString& body, const QStringList& buttons) {
  UpdateDialog dialog(title, body, buttons, QApplication::windowIcon());
  dialog.exec();
  return dialog.choice();
}

}  // namespace renovo::ui
