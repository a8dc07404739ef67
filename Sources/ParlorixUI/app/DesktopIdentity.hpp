// How the desktop knows the application: its name, the desktop entry it
// belongs to and its icon. The desktop entry that scripts/install writes
// names the same file, icon and window class. On the interface thread,
// once the QApplication exists.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <string_view>

namespace parlorix::DesktopIdentity {

// The desktop entry's file name without ".desktop", also the icon's name in
// the icon theme and the Wayland application id.
inline constexpr std::string_view desktopFileName = "com.parlorix.app";
// The class part of the windows' WM_CLASS on X11, which is the
// application's name; the entry's StartupWMClass names it so that docks
// group the running windows with their launcher.
inline constexpr std::string_view windowClass = "Parlorix";
// The sizes the icon is drawn at, for the windows and the icon theme.
inline constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The application's icon drawn from its own SVG, square at `size` pixels;
// a null image should the SVG not load.
QImage picture(int size);
// The SVG itself.
QByteArray svg();
// The icon at every size.
QIcon icon();
// Names the application, its desktop entry and gives every window the icon.
void apply();

}  // namespace parlorix::DesktopIdentity
