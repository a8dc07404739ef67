// One copy of the application per data folder. The running copy listens on
// a socket beside the bridge socket for the one request a second start
// makes, "show": it brings its main window forward and answers, and the
// second start ends without a word. Only a process of the same user is
// heard, and nothing but that one short line within a moment.
//
// The launcher that made the second start gave it a token that lets a
// window take the focus (Wayland's activation token, X11's startup id);
// the request carries it on, "show <kind> <token>", so that the window the
// running copy raises may come forward instead of only flashing in the
// task bar.
//
// The door's connections run on the main strand; ask() is a blocking client
// for a starting process, before it has any threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixTransport/EnginePaths.hpp"

namespace parlorix {

class InstanceDoor final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  struct Options {
    // How long a connection may take to say its line.
    std::chrono::milliseconds patience{2000};
    // Connections waiting for their line at once; one more closes the
    // oldest of them.
    std::size_t connections = 16;
    // The only user whose processes are heard (the process's own by default).
    std::optional<uid_t> user;
  };

  enum class Answer {
    // The running copy shows its main window.
    shown,
    // It runs without windows: there is nothing to show.
    noWindows,
    // No copy answered (none runs, or it did not say anything in time).
    none,
  };

  // What a launcher gave a second start so that a window may take the
  // focus.
  struct Activation {
    enum class Kind {
      // XDG_ACTIVATION_TOKEN, for the Wayland compositor.
      xdgActivation,
      // DESKTOP_STARTUP_ID, for an X11 window manager.
      startupId,
    };
    Kind kind;
    // 1 to 255 visible ASCII characters; a launcher's token is never more.
    std::string token;
    friend bool operator==(const Activation&, const Activation&) = default;
  };
  // The token a process was started with: Wayland's first, as the newer
  // way; none when neither is set or the value is no token.
  static std::optional<Activation> activationFrom(const Environment& environment);
  // The request's line, and what a line asks: none for a line that is not
  // the request; the request with or without a token otherwise.
  static std::string requestLine(const std::optional<Activation>& activation);
  static std::optional<std::optional<Activation>> parseRequest(std::string_view line);

  // "show.sock" in the bridge socket's folder: each data folder has its own
  // door, and it fits a socket address whenever the bridge socket does.
  static std::string path(const EnginePaths& paths);

  // Asks the copy whose door is at `path` to show its main window, handing
  // it the launcher's token when there is one, and waits at most `seconds`
  // for its answer. Never throws.
  static Answer ask(const std::string& path, const std::optional<Activation>& activation = {},
                    double seconds = 3);

  // `show` runs on the strand for every request, with the token it carried,
  // and says whether a window will come.
  using Show = std::function<bool(std::optional<Activation>)>;

  // Opens the door at `path`, replacing a stale socket file there. Throws
  // SocketError.
  InstanceDoor(Strand main, const std::string& path, Show show, Options options);
  InstanceDoor(Strand main, const std::string& path, Show show)
      : InstanceDoor(std::move(main), path, std::move(show), Options{}) {}
  // Closes the door and removes its socket file, unless another has taken
  // the path meanwhile.
  ~InstanceDoor();
  InstanceDoor(const InstanceDoor&) = delete;
  InstanceDoor& operator=(const InstanceDoor&) = delete;

  // The door, or none when it cannot be opened: that is logged, and the
  // application runs on without one.
  static std::unique_ptr<InstanceDoor> open(Strand main, const std::string& path, Show show);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string path_;
  // The socket file this door made (device and inode).
  std::optional<std::pair<dev_t, ino_t>> bound_;
};

}  // namespace parlorix
