// Real menus from the controller's menu data. Titles show "&" as itself;
// keys are Ctrl shortcuts (an upper-case letter adds Shift).
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <string>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"

namespace parlorix {

// Runs a standard item ("quit", "copy", …).
using StandardItems = std::function<void(const std::string& standard)>;

QKeySequence shortcut(const std::string& key);
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, const StandardItems& standard);
// A menu bar for a window, with the application's shortcuts.
QMenuBar* menuBar(const std::vector<Menu>& menus, const StandardItems& standard,
                  QWidget* parent = nullptr);
// What the standard items do on this desktop: edit commands go to the
// focused widget, window commands to the active window, "quit" to `quit`.
StandardItems standardItems(std::function<void()> quit);

}  // namespace parlorix
