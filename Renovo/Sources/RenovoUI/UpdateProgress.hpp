// The window shown while an install runs: what it says for each stage, when
// its bar is determinate, and when it closes by itself.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Renovo/InstallStage.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace renovo::ui {

struct ProgressPresentation {
  std::string title;
  std::optional<std::string> version;
  // The bar's value from 0 to 1; nothing while it is indeterminate.
  std::optional<double> fraction;
  std::string stage;
  // "<app> will reopen in a moment." while relaunching; else the Cancel
  // button shows.
  std::optional<std::string> reopenNote;
  friend bool operator==(const ProgressPresentation&, const ProgressPresentation&) = default;
};

ProgressPresentation progressPresentation(const std::string& appName,
                                          const std::optional<std::string>& version,
                                          const std::optional<InstallStage>& stage);

// Tells when the window should close itself: when installing turns from
// true to false. The value first seen is no change.
class InstallWatch {
 public:
  bool closesOn(bool installing);

 private:
  std::optional<bool> last_;
};

class UpdateProgressWindow : public QWidget {
 public:
  explicit UpdateProgressWindow(std::function<void()> cancel, QWidget* parent = nullptr);
  // Shows the install's state; closes the window once the install stopped.
  void present(const std::string& appName, const std::optional<std::string>& version,
               const std::optional<InstallStage>& stage, bool installing);

  QProgressBar* bar() const { return bar_; }
  QLabel* stageLine() const { return stage_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  std::function<void()> onCancel_;
  InstallWatch watch_;
  QLabel* title_;
  QLabel* version_;
  QProgressBar* bar_;
  QLabel* stage_;
  QLabel* note_;
  QPushButton* cancel_;
};

}  // namespace renovo::ui
