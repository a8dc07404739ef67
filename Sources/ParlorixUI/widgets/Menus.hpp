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
// The items' shortcuts work in `context`.
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, const StandardItems& standard,
              Qt::ShortcutContext context = Qt::ApplicationShortcut);
// A menu bar for a window: Alt and a title's first letter open its menu;
// the items' shortcuts work while that window is active, so that the same
// shortcut in the bars of two open windows runs once.
QMenuBar* menuBar(const std::vector<Menu>& menus, const StandardItems& standard,
                  QWidget* parent = nullptr);
// Puts a menu bar over the window's layout, above everything it holds.
// Gives the bar; none when the window has no layout to hold one.
QMenuBar* addMenuBar(QWidget& window, const std::vector<Menu>& menus,
                     const StandardItems& standard);
// What the standard items do on this desktop: edit commands go to the
// focused widget, window commands to the active window, "quit" to `quit`.
StandardItems standardItems(std::function<void()> quit);
// What About says: the application, its version when known, and what it does.
QString aboutText();

}  // namespace parlorix
