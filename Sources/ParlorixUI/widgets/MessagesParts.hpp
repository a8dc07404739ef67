// Small pieces the messages window's views share: a rounded surface in
// palette roles, a symbol drawn in a role, and an icon-only button.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>

#include "ParlorixUI/model/Theme.hpp"

namespace parlorix {

// Makes the messages window's symbols available; cheap after the first call.
void loadMessagesIcons();

class Surface : public QWidget {
  Q_OBJECT

 public:
  Surface(double radius, ColorRole fill, double opacity = 1,
          std::optional<ColorRole> stroke = std::nullopt, QWidget* parent = nullptr);
  void setStroke(std::optional<ColorRole> stroke);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double radius_;
  ColorRole fill_;
  double opacity_;
  std::optional<ColorRole> stroke_;
};

class IconLabel : public QWidget {
  Q_OBJECT

 public:
  IconLabel(std::string symbol, int pixels, ColorRole role, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  int pixels_;
  ColorRole role_;
};

// An icon-only button: the symbol in a role, faded while disabled, with a
// soft highlight while hovered. Its help text names what it does.
class SymbolButton : public QAbstractButton {
  Q_OBJECT

 public:
  SymbolButton(std::string symbol, int pixels, ColorRole role, QSize size, const std::string& help,
               QWidget* parent = nullptr);
  void setRole(ColorRole role);
  void setSymbol(std::string symbol);
  ColorRole role() const { return role_; }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  std::string symbol_;
  int pixels_;
  ColorRole role_;
  QSize size_;
  bool hovering_ = false;
};

}  // namespace parlorix
