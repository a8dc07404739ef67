// The screenshot step every widget test shares. A window is drawn at its
// minimum size and at a large one (a piece that its host sizes to fit: at
// its narrowest and at its natural width), light and dark, to
// <build>/screenshots/<name>-{min,large}-{light,dark}.png over a neutral
// backdrop so rounded corners and shadows of frameless windows show. In
// each of these it also checks what a person would meet there: every text
// has room or is cut on purpose, and every control has a name and a way to
// reach it by keyboard.
#pragma once

#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace parlorix::testing {

QString screenshotPath(const std::string& name, bool dark);

// Texts drawn without the room they need, one line each ("where: why");
// empty when all fit. Labels that elide on purpose count as fitting.
std::vector<std::string> clippedTexts(QWidget& root);

// Controls a screen reader cannot name or the keyboard cannot reach, one
// line each; empty when every control has both.
std::vector<std::string> unreachableControls(QWidget& root);

// Draws, saves and checks every size and appearance; returns the light
// picture at the large size.
QImage saveScreenshots(QWidget& widget, const std::string& name);

// The same for a window drawn in the desktop's palette rather than the
// theme's roles (the update windows, the title band): each appearance is
// also the desktop's palette, light or dark.
QImage saveDesktopScreenshots(QWidget& widget, const std::string& name);

// A desktop palette, light or dark, as a desktop in that look hands it.
QPalette desktopPalette(bool dark);

}  // namespace parlorix::testing
