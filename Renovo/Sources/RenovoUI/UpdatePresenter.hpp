// Shows the outcome of a manual check and acts on the person's answer:
// standard alerts for "up to date" and failures, the kit's dialog for an
// offer, the browser for an archive download, and the alert for a failed install.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Renovo/UpdateChecker.hpp"
#include "RenovoUI/UpdateAlert.hpp"

namespace renovo::ui {

class UpdatePresenter {
 public:
  // Shows a prompt modally and returns the pressed button's index.
  using Ask = std::function<int(const Prompt&)>;
  // Hands an https address to the desktop's browser.
  using Open = std::function<void(const std::string&)>;
  // Starts the in-place install of the checker's available update (with
  // its progress window) and calls back with its outcome.
  using StartInstall =
      std::function<void(std::function<void(const std::optional<Failure>&)> finished)>;

  UpdatePresenter(UpdateChecker& checker, StartInstall startInstall, Ask ask = standardAsk,
                  Open open = openInBrowser);

  // After UpdateChecker::check has returned.
  void present();
  void install();

  // QMessageBox for alerts, UpdateDialog for offers.
  static int standardAsk(const Prompt& prompt);
  // The window standardAsk shows for the prompt, not yet shown.
  static std::unique_ptr<QDialog> window(const Prompt& prompt);
  static void openInBrowser(const std::string& url);

 private:
  void perform(const Action& action);

  UpdateChecker& checker_;
  StartInstall startInstall_;
  Ask ask_;
  Open open_;
};

}  // namespace renovo::ui
