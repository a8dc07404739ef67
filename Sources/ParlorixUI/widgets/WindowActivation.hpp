// The launcher's token that lets a window take the focus. A second start
// of the application hands the running copy the token its launcher gave
// it; the next window brought to the front passes it to the window system,
// which would otherwise keep a window raised by a process the person did
// not just use behind the one they were in (focus-stealing prevention).
// Interface thread.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace parlorix {

struct LaunchActivation {
  enum class Kind {
    // XDG_ACTIVATION_TOKEN: Qt's Wayland plugin takes it from the
    // environment when a window asks to be activated.
    xdgActivation,
    // DESKTOP_STARTUP_ID: the X11 window manager reads the window's
    // _NET_STARTUP_ID and the time the launch began.
    startupId,
  };
  Kind kind;
  std::string token;
  friend bool operator==(const LaunchActivation&, const LaunchActivation&) = default;
};

namespace WindowActivation {

// Keeps the token for the next window brought to the front; a newer one
// replaces it.
void hold(LaunchActivation activation);
// The token kept, once.
std::optional<LaunchActivation> take();

// How a token reached the window system.
enum class Way {
  // No token, or none this window system takes.
  none,
  // Put in the environment while the window asked to be activated.
  environment,
  // Set as the window's startup id, with the launch's time.
  startupId,
};

// Shows the window, raises it and asks for the focus, with the token when
// one is given.
Way raise(QWidget& window, const std::optional<LaunchActivation>& activation);

}  // namespace WindowActivation
}  // namespace parlorix
