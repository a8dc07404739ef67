// Every place on disk the engine uses: the data folder, the bridge socket
// and the paths derived from the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"

namespace parlorix {

// The user's own folders, as the process finds them.
struct UserFolders {
  // The home folder ($HOME, else the password database's entry).
  std::filesystem::path home;
  // $XDG_DATA_HOME as set, or nothing; counts only when absolute.
  std::optional<std::string> dataHome;
  // The process's real user id.
  std::uint32_t uid = 0;
  // $XDG_STATE_HOME as set, or nothing; counts only when absolute.
  std::optional<std::string> stateHome;

  static UserFolders current();
};

struct EnginePaths {
  // The data folder: "PARLORIX_HOME" (a leading tilde expanded) when the
  // environment has it, else $XDG_DATA_HOME/Parlorix, else
  // ~/.local/share/Parlorix. Absolute, without a trailing slash.
  std::filesystem::path home;
  // The bridge socket: "PARLORIX_SOCKET" as given when the environment has
  // it, else "engine.sock" in the data folder, or
  // "/tmp/parlorix-<uid>/engine.sock" when that path would not fit a socket
  // address.
  std::string socket;
  // Where the application's log files go when there is no journal: "Logs" in
  // the data folder when "PARLORIX_HOME" gives it, else
  // $XDG_STATE_HOME/Parlorix, else ~/.local/state/Parlorix.
  std::filesystem::path logs;

  // The environment is the filtered one (DevelopmentEnvironment); nothing
  // here looks at the disk.
  explicit EnginePaths(const Environment& environment);
  EnginePaths(const Environment& environment, const UserFolders& user);

  std::filesystem::path database() const { return home / "parlorix.db"; }
  std::filesystem::path sessionDatabase() const { return home / "session" / "whatsapp.db"; }
  std::filesystem::path downloads() const { return home / "Downloads"; }

  // True when the path's UTF-8 bytes, with the terminating zero, fit a Unix
  // socket address: at most 103 bytes.
  static bool fits(std::string_view path);

  // Creates the data folder, the socket's folder and the session folder
  // (missing parents too) with mode 0700, leaving existing folders as they
  // are, then, when the socket's folder is not the data folder, makes sure it
  // is a private folder of this user. Throws std::filesystem::filesystem_error
  // or SocketError; stops at the first failure.
  void ensure() const;

  // The folder must be a real directory (not a link) owned by the process's
  // real user; group and other permission bits are cleared. Throws
  // SocketError.
  static void requirePrivate(const std::string& folder);

  friend bool operator==(const EnginePaths&, const EnginePaths&) = default;
};

}  // namespace parlorix
