// Small pieces the approval, linking, agent-ID and integrations windows
// share: a symbol of the icon set (optionally on a rounded backdrop) and a
// label that wraps to its full height.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "ParlorixUI/widgets/Components.hpp"

namespace parlorix {

class SymbolIcon : public QWidget {
 public:
  struct Backdrop {
    ColorRole fill;
    // The square's side and its corner radius.
    int side;
    double radius;
  };
  SymbolIcon(std::string symbol, ColorRole role, int pixels,
             std::optional<Backdrop> backdrop = std::nullopt, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  ColorRole role_;
  int pixels_;
  std::optional<Backdrop> backdrop_;
};

// Wraps at the width it gets and takes every line's height.
TextLabel* wrappingLabel(const std::string& text, double pixels, FontWeight weight, ColorRole role);

}  // namespace parlorix
