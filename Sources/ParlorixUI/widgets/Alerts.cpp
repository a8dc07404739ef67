/*
 * Each box lives on the stack and is run with exec, so the call returns once the person has
 * answered; the texts and buttons go in first, and plain is applied last.
 */
#include "ParlorixUI/widgets/Alerts.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// Names of agents and chats may reach these texts: never read as markup.
void plain(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (auto* label : box.findChildren<QLabel*>())
    label->setTextFormat(Qt::PlainText);
}

}  // namespace

bool QtAlerts::ask(const Confirmation& confirmation) {
  QMessageBox box;
  box.setIcon(QMessageBox::NoIcon);
  box.setText(Style::text(confirmation.title));
  box.setInformativeText(Style::text(confirmation.detail));
  auto* go = box.addButton(Style::text(confirmation.button), confirmation.destructive
                                                                 ? QMessageBox::DestructiveRole
                                                                 : QMessageBox::AcceptRole);
  box.addButton(Style::text(confirmation.keep), QMessageBox::RejectRole);
  box.setDefaultButton(go);
  // This has to follow the texts and buttons, since plain changes only the labels the box holds at
  // that moment, the informative one included.
  plain(box);
  QApplication::setActiveWindow(&box);
  box.exec();
  // Escape or closing the window counts as the RejectRole button, so only a press of go gives
  // true.
  return box.clickedButton() == go;
}

void QtAlerts::warn(const std::string& title, const std::string& detail) {
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setText(Style::text(title));
  box.setInformativeText(Style::text(detail));
  box.addButton(QMessageBox::Ok);
  plain(box);
  QApplication::setActiveWindow(&box);
  box.exec();
}

}  // namespace parlorix
