// One copy of the application per data folder. The running copy listens on
// a socket beside the bridge socket for the one request a second start
// makes, "show": it brings its main window forward and answers, and the
// second start ends without a word. Only a process of the same user is
// heard, and nothing but that one short line within a moment.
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
#include <utility>

#include "ParlorixTransport/EnginePaths.hpp"

namespace parlorix {

class InstanceDoor final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  struct Options {
    // How long a connection may take to say its line.
    std::chrono::milliseconds patience{2000};
    // Connections served at once; more are closed at once.
    std::size_t connections = 4;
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

  // "show.sock" in the bridge socket's folder: each data folder has its own
  // door, and it fits a socket address whenever the bridge socket does.
  static std::string path(const EnginePaths& paths);

  // Asks the copy whose door is at `path` to show its main window, waiting
  // at most `seconds` for its answer. Never throws.
  static Answer ask(const std::string& path, double seconds = 3);

  // Opens the door at `path`, replacing a stale socket file there. `show`
  // runs on the strand for every request and says whether a window will
  // come. Throws SocketError.
  InstanceDoor(Strand main, const std::string& path, std::function<bool()> show,
               Options options);
  InstanceDoor(Strand main, const std::string& path, std::function<bool()> show)
      : InstanceDoor(std::move(main), path, std::move(show), Options{}) {}
  // Closes the door and removes its socket file, unless another has taken
  // the path meanwhile.
  ~InstanceDoor();
  InstanceDoor(const InstanceDoor&) = delete;
  InstanceDoor& operator=(const InstanceDoor&) = delete;

  // The door, or none when it cannot be opened: that is logged, and the
  // application runs on without one.
  static std::unique_ptr<InstanceDoor> open(Strand main, const std::string& path,
                                            std::function<bool()> show);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string path_;
  // The socket file this door made (device and inode).
  std::optional<std::pair<dev_t, ino_t>> bound_;
};

}  // namespace parlorix
