// The Integrations page of the settings window: the AI apps with whether
// each carries Parlorix, one button per app to add, repoint or remove it,
// what went wrong, and the command that does the same from a terminal.
#pragma once

#include <QWidget>

#include "ParlorixUI/model/Integrations.hpp"

class QVBoxLayout;

namespace parlorix {

class StyledButton;

class IntegrationsPane : public QWidget {
  Q_OBJECT

 public:
  explicit IntegrationsPane(Integrations& integrations, QWidget* parent = nullptr);
  ~IntegrationsPane() override;

  // Shortened failure texts: more than 200 characters show 199 and "…".
  static std::string shortened(const std::string& text);

  // Rebuilt from the model after every change.
  StyledButton* button(const std::string& clientID) const;
  QString statusText(const std::string& clientID) const;
  bool busy(const std::string& clientID) const;
  int dividers() const;
  bool showsTerminal() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  Integrations& integrations_;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_;
};

}  // namespace parlorix
