// Small pieces the messages window's views share: a rounded surface in
// palette roles, a symbol drawn in a role, and an icon-only button.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

#include "ParlorixUI/model/Theme.hpp"

namespace parlorix {

// Gives Qt's own text controls under `widget` the palette's colours for the
// appearance in force; cheap when nothing changed.
void followTheme(QWidget* widget);

// Plain text that wraps, but first takes the width its longest line needs
// (up to `widest`), so short messages give narrow bubbles.
class WrappedText : public QWidget {
  Q_OBJECT

 public:
  WrappedText(const std::string& text, double pixels, ColorRole role, int widest, bool selectable,
              QWidget* parent = nullptr);
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* label_;
  int widest_;
};

// Two runs on one line, the second in another role, cut at the end when
// too narrow.
class TwoToneLabel : public QWidget {
  Q_OBJECT

 public:
  TwoToneLabel(double pixels, ColorRole first, ColorRole second, QWidget* parent = nullptr);
  void setTexts(const std::string& first, const std::string& second);
  QString text() const { return first_ + second_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString first_;
  QString second_;
  ColorRole firstRole_;
  ColorRole secondRole_;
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
