/*
 * Works out what an install's state says as plain data, then puts it into the window's widgets.
 * Each call of present() rewrites the labels, the bar and the Cancel button, then asks the
 * InstallWatch whether the install has just ended. The watch remembers the previous call, so
 * present() must also be called once after the install stopped, or the window stays open. Showing
 * the window is left to its owner; the code here only hides it.
 */
#include "RenovoUI/UpdateProgress.hpp"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace renovo::ui {

ProgressPresentation progressPresentation(const std::string& app,
                                          const std::optional<std::string>& version,
                                          const std::optional<InstallStage>& stage) {
  ProgressPresentation p;
  p.title = "Updating " + app;
  if (version) p.version = "Version " + *version;
  // Without a stage the fraction stays empty as well, so the bar is indeterminate while the text
  // says it is finishing.
  if (stage) {
    p.fraction = stage->fraction();
    p.stage = stage->text();
    if (std::holds_alternative<InstallStage::Relaunching>(stage->kind))
      p.reopenNote = app + " will reopen in a moment.";
  } else {
    p.stage = "Finishing\u2026";
  }
  return p;
}

bool InstallWatch::closesOn(bool installing) {
  // Calls with false, true, true, false return true only for the last one. A first call with false
  // has no earlier value to compare with and closes nothing.
  bool closes = last_ && *last_ && !installing;
  last_ = installing;
  return closes;
}

UpdateProgressWindow::UpdateProgressWindow(std::function<void()> cancel, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      onCancel_(std::move(cancel)) {
  setFixedWidth(340);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 28, 24, 24);
  column->setSpacing(0);
  QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) {
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    column->addSpacing(12);
  }
  title_ = new QLabel;
  QFont titleFont = QApplication::font();
  titleFont.setPointSizeF(11);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignCenter);
  column->addWidget(title_);
  version_ = new QLabel;
  version_->setAlignment(Qt::AlignCenter);
  version_->setForegroundRole(QPalette::PlaceholderText);
  column->addSpacing(2);
  column->addWidget(version_);
  column->addSpacing(18);
  bar_ = new QProgressBar;
  bar_->setTextVisible(false);
  column->addWidget(bar_);
  column->addSpacing(10);
  stage_ = new QLabel;
  stage_->setAlignment(Qt::AlignCenter);
  stage_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(stage_);
  column->addSpacing(16);
  note_ = new QLabel;
  note_->setAlignment(Qt::AlignCenter);
  note_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(note_);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  // Hides at once, without waiting for the install to stop. The watch is left as it was, so a
  // later present() may hide the window again, which changes nothing.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
    hide();
  });
  column->addWidget(cancel_, 0, Qt::AlignCenter);
}

void UpdateProgressWindow::present(const std::string& app,
                                   const std::optional<std::string>& version,
                                   const std::optional<InstallStage>& stage, bool installing) {
  ProgressPresentation p = progressPresentation(app, version, stage);
  setWindowTitle(QString::fromStdString(p.title));
  title_->setText(QString::fromStdString(p.title));
  version_->setVisible(p.version.has_value());
  version_->setText(QString::fromStdString(p.version.value_or("")));
  if (p.fraction) {
    bar_->setRange(0, 1000);
    // Thousandths keep the bar smooth, and the cast cuts the rest: 0.4256 becomes 425.
    bar_->setValue(static_cast<int>(*p.fraction * 1000));
  } else {
    // Equal limits of 0 make QProgressBar show a busy indicator instead of a value.
    bar_->setRange(0, 0);
  }
  stage_->setText(QString::fromStdString(p.stage));
  note_->setVisible(p.reopenNote.has_value());
  note_->setText(QString::fromStdString(p.reopenNote.value_or("")));
  // The note and Cancel exclude each other: once the app is relaunching, the install can no longer
  // be cancelled from here.
  cancel_->setVisible(!p.reopenNote);
  if (watch_.closesOn(installing)) hide();
}

}  // namespace renovo::ui
