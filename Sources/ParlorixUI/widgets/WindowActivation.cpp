#include "ParlorixUI/widgets/WindowActivation.hpp"

#include <qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace parlorix::WindowActivation {

namespace {

std::optional<LaunchActivation>& held() {
  static std::optional<LaunchActivation> token;
  return token;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_atom_t found = XCB_ATOM_NONE;
  if (auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
    found = reply->atom;
    std::free(reply);
  }
  return found;
}

// The launch's X server time, which startup ids carry as "_TIME<n>" at
// their end; 0 when it has none.
std::uint32_t launchTime(const std::string& id) {
  auto at = id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  std::uint64_t time = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + 5; i < id.size(); ++i, ++digits) {
    if (id[i] < '0' || id[i] > '9' || digits >= 10) return 0;
    time = time * 10 + static_cast<std::uint64_t>(id[i] - '0');
  }
  return digits == 0 || time > 0xffffffffu ? 0 : static_cast<std::uint32_t>(time);
}

// Before the window is activated: its startup id and the user time the
// window manager weighs against the window that has the focus.
bool markStartup(QWidget& window, const std::string& id) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* connection = x11->connection();
  auto xid = static_cast<xcb_window_t>(window.winId());
  xcb_atom_t startup = atom(connection, "_NET_STARTUP_ID");
  xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  if (startup == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return false;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, startup, utf8, 8,
                      static_cast<std::uint32_t>(id.size()), id.data());
  if (auto time = launchTime(id)) {
    xcb_atom_t userTime = atom(connection, "_NET_WM_USER_TIME");
    if (userTime != XCB_ATOM_NONE)
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, userTime, XCB_ATOM_CARDINAL, 32,
                          1, &time);
  }
  xcb_flush(connection);
  return true;
}

// After the window came forward: asks for the focus with the launch's time,
// and tells the launcher the start is over, so its busy cursor stops.
void finishStartup(QWidget& window, const std::string& id) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  auto xid = static_cast<xcb_window_t>(window.winId());
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return;
  xcb_window_t root = screens.data->root;
  std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;

  if (auto time = launchTime(id)) {
    xcb_client_message_event_t active{};
    active.response_type = XCB_CLIENT_MESSAGE;
    active.format = 32;
    active.window = xid;
    active.type = atom(connection, "_NET_ACTIVE_WINDOW");
    active.data.data32[0] = 1;  // from an application
    active.data.data32[1] = time;
    if (active.type != XCB_ATOM_NONE)
      xcb_send_event(connection, 0, root, mask, reinterpret_cast<const char*>(&active));
  }

  // "remove: ID=…" in 20-byte pieces, the first under _NET_STARTUP_INFO_BEGIN,
  // with its terminating NUL; quotes and backslashes escaped.
  std::string text = "remove: ID=\"";
  for (char c : id) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += '"';
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
  xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
  if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
  for (std::size_t at = 0; at < bytes.size(); at += 20) {
    xcb_client_message_event_t piece{};
    piece.response_type = XCB_CLIENT_MESSAGE;
    piece.format = 8;
    piece.window = xid;
    piece.type = at == 0 ? begin : more;
    std::memcpy(piece.data.data8, bytes.data() + at, std::min<std::size_t>(20, bytes.size() - at));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&piece));
  }
  xcb_flush(connection);
}

}  // namespace

void hold(LaunchActivation activation) {
  held() = std::move(activation);
}

std::optional<LaunchActivation> take() {
  return std::exchange(held(), std::nullopt);
}

Way raise(QWidget& window, const std::optional<LaunchActivation>& activation) {
  Way way = Way::none;
  bool startup = activation && activation->kind == LaunchActivation::Kind::startupId &&
                 markStartup(window, activation->token);
  // Showing a minimized window leaves it minimized: the person asked to
  // see it, so it comes back as it was before (maximized stays maximized).
  if (window.isMinimized())
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  if (activation && activation->kind == LaunchActivation::Kind::xdgActivation) {
    // Only for this request: a process started later must not inherit a
    // token that was spent.
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activation->token));
    window.activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
    way = Way::environment;
  } else {
    window.activateWindow();
  }
  if (startup) {
    finishStartup(window, activation->token);
    way = Way::startupId;
  }
  return way;
}

}  // namespace parlorix::WindowActivation
