/*
 * Turns the checker's state into a prompt, asks it and carries out the answer. Both present() and
 * the callback in install() go through ask_ and perform(), so one answer can start an install
 * whose failure raises a second prompt. The default ask_ builds a window with window(), runs it
 * modally and maps the pressed button back to its index in the prompt.
 */
#include "RenovoUI/UpdatePresenter.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "RenovoUI/UpdateDialog.hpp"

namespace renovo::ui {

UpdatePresenter::UpdatePresenter(UpdateChecker& checker, StartInstall startInstall, Ask ask,
                                 Open open)
    : checker_(checker),
      startInstall_(std::move(startInstall)),
      ask_(std::move(ask)),
      open_(std::move(open)) {}

void UpdatePresenter::present() {
  Offer o = offer(checker_);
  auto prompt = promptFor(o, checker_.configuration().appName, checker_.currentVersion(),
                          checker_.ineligibilityReason());
  if (!prompt) return;
  // The answer is read against the same offer the prompt was made from, even if the checker's
  // state changed while the prompt was open.
  perform(actionFor(o, ask_(*prompt)));
}

void UpdatePresenter::install() {
  // Taken before the install starts, so the failure alert does not depend on what the checker
  // offers by then.
  std::optional<std::string> diskImage;
  if (auto update = checker_.availableUpdate()) diskImage = update->url;
  if (!startInstall_) return;
  std::string app = checker_.configuration().appName;
  // The callback holds a bare `this`: the presenter must still exist when the outcome arrives.
  startInstall_([this, diskImage, app](const std::optional<Failure>& failure) {
    if (auto prompt = installFailurePrompt(failure, app, diskImage))
      perform(installFailureAction(diskImage, ask_(*prompt)));
  });
}

void UpdatePresenter::perform(const Action& action) {
  if (action.kind == Action::Kind::install) install();
  if (action.kind == Action::Kind::open && open_) open_(action.url);
}

std::unique_ptr<QDialog> UpdatePresenter::window(const Prompt& prompt) {
  QStringList buttons;
  for (const auto& b : prompt.buttons)
    buttons << QString::fromStdString(b);
  if (prompt.dialog)
    return std::make_unique<UpdateDialog>(QString::fromStdString(prompt.title),
                                          QString::fromStdString(prompt.body), buttons,
                                          QApplication::windowIcon());
  auto box = std::make_unique<QMessageBox>(
      prompt.warning ? QMessageBox::Warning : QMessageBox::Information,
      QString::fromStdString(prompt.title), QString::fromStdString(prompt.title));
  box->setInformativeText(QString::fromStdString(prompt.body));
  QPushButton* first = nullptr;
  // With two buttons the second is the only one with the reject role, which QMessageBox then uses
  // for Escape.
  for (int i = 0; i < buttons.size(); ++i) {
    auto* button =
        box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (!first) first = button;
  }
  box->setDefaultButton(first);
  return box;
}

int UpdatePresenter::standardAsk(const Prompt& prompt) {
  auto shown = window(prompt);
  shown->exec();
  if (auto* dialog = dynamic_cast<UpdateDialog*>(shown.get())) return dialog->choice();
  auto* box = static_cast<QMessageBox*>(shown.get());
  // The prompt's buttons have distinct titles.
  for (std::size_t i = 0; i < prompt.buttons.size(); ++i)
    if (box->clickedButton() &&
        box->clickedButton()->text() == QString::fromStdString(prompt.buttons[i]))
      return static_cast<int>(i);
  // No match counts as the last button, the cancelling one: 1 for two buttons, -1 for an empty
  // list.
  return static_cast<int>(prompt.buttons.size()) - 1;
}

void UpdatePresenter::openInBrowser(const std::string& url) {
  // Addresses reach here only as https ones (see actionFor); checked again
  // since this is the one place that hands an address to another program.
  if (isWebAddress(url)) QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace renovo::ui
