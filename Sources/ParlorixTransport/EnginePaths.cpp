/*
 * Works out as text where the engine keeps its data, logs and socket, then makes those folders on
 * request. `UserFolders::current` gathers the process's home, XDG folders and user id, and the
 * `EnginePaths` constructors turn these and the environment into paths, taking the first source
 * that applies. `ensure` later creates the folders and puts a socket folder outside the data
 * folder through `requirePrivate`. Paths are compared as text, so trailing slashes are stripped
 * first.
 */
#include "ParlorixTransport/EnginePaths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {
namespace {

// A lone "/" stays, so the root never turns into an empty path; "/a//" gives "/a".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// A null user means the process's real user. An unknown user or a failed lookup gives an empty
// string.
std::string homeOf(const char* user) {
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  int rc = user ? ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return {};
  // The entry's strings live in `buffer`, so the result must be copied out before returning.
  return found->pw_dir;
}

// "~" and "~/…" name the user's home, "~name/…" that user's; a name the
// system does not know is left as written.
std::string expandTilde(const std::string& path, const std::filesystem::path& home) {
  if (!path.starts_with('~')) return path;
  std::size_t slash = path.find('/');
  // For "~ana/x" the slash is at 4, so the user is "ana" and the rest "/x"; a bare "~" gives two
  // empty strings.
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  std::string base = user.empty() ? home.string() : homeOf(user.c_str());
  if (base.empty()) return path;
  return withoutTrailingSlashes(base) + rest;
}

std::filesystem::path directory(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p =
      path.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(path, ec);
  // When no absolute path can be worked out, the text is kept as given.
  if (ec) p = path;
  return withoutTrailingSlashes(p.string());
}

// The path with its last component removed, as text: "/a/b/c.sock" gives
// "/a/b", "/c.sock" gives "/", "c.sock" gives "".
std::string parentOf(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  // Doubled slashes go too: "/a//c.sock" is cut to "/a/" and then to "/a".
  return withoutTrailingSlashes(trimmed.substr(0, slash));
}

[[noreturn]] void failed(const std::string& what, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

// mkdir -p with mode 0700 for every folder it makes; existing folders keep
// their mode.
void makeFolders(const std::string& path) {
  if (path.empty()) failed("cannot create a folder with an empty path", path, ENOENT);
  std::size_t at = 0;
  for (;;) {
    // Starting one past the last slash skips the leading one: "/a/b" yields "/a", then the whole
    // path once no slash is left.
    at = path.find('/', at + 1);
    std::string prefix = path.substr(0, at);
    if (!prefix.empty() && prefix != "/") {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        // The umask may have taken bits the folder needs.
        ::chmod(prefix.c_str(), 0700);
      } else if (errno != EEXIST) {
        failed("cannot create folder", prefix, errno);
      }
    }
    if (at == std::string::npos) break;
  }
  // EEXIST is also what mkdir says of a plain file, so the end result is checked here. stat
  // follows links, so a link to a folder passes.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) failed("cannot create folder", path, errno);
  if (!S_ISDIR(st.st_mode)) failed("cannot create folder", path, ENOTDIR);
}

}  // namespace

UserFolders UserFolders::current() {
  UserFolders user;
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  user.home = home && *home ? std::string(home) : homeOf(nullptr);
  if (const char* data = std::getenv("XDG_DATA_HOME")) user.dataHome = data;
  if (const char* state = std::getenv("XDG_STATE_HOME")) user.stateHome = state;
  user.uid = static_cast<std::uint32_t>(::getuid());
  return user;
}

EnginePaths::EnginePaths(const Environment& environment)
    : EnginePaths(environment, UserFolders::current()) {}

EnginePaths::EnginePaths(const Environment& environment, const UserFolders& user) {
  if (auto it = environment.find("PARLORIX_HOME"); it != environment.end()) {
    home = directory(expandTilde(it->second, user.home));
    // A home of its own (a development run, a test) keeps its logs too.
    logs = home / "Logs";
  } else if (user.dataHome && user.dataHome->starts_with('/')) {
    home = directory(*user.dataHome) / "Parlorix";
  } else {
    home = directory((user.home / ".local/share/Parlorix").string());
  }
  // Still empty unless PARLORIX_HOME chose the data folder.
  if (logs.empty()) {
    logs = user.stateHome && user.stateHome->starts_with('/')
               ? directory(*user.stateHome) / "Parlorix"
               : directory((user.home / ".local/state/Parlorix").string());
  }

  if (auto it = environment.find("PARLORIX_SOCKET"); it != environment.end()) {
    socket = it->second;
  } else {
    socket = (home / "engine.sock").string();
    // "/engine.sock" adds 12 bytes: a data folder of 91 bytes gives 103 and fits, one of 92 gives
    // 104 and moves the socket to /tmp. The user id there keeps users' folders apart.
    if (!fits(socket)) socket = "/tmp/parlorix-" + std::to_string(user.uid) + "/engine.sock";
  }
}

bool EnginePaths::fits(std::string_view path) {
  return path.size() < 104;
}

void EnginePaths::ensure() const {
  const std::string data = withoutTrailingSlashes(home.string());
  // Empty for a bare "c.sock", which `makeFolders` refuses with ENOENT after the data folder has
  // been made.
  const std::string socketFolder = parentOf(socket);
  for (const auto& folder : {data, socketFolder, (home / "session").string()})
    makeFolders(folder);
  if (withoutTrailingSlashes(socketFolder) != data) requirePrivate(socketFolder);
}

void EnginePaths::requirePrivate(const std::string& folder) {
  struct stat st {};
  // lstat sees a link itself where stat would see its target. A trailing slash would make it
  // follow the link, and `parentOf` leaves none.
  if (::lstat(folder.c_str(), &st) != 0)
    throw SocketError("lstat " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    throw SocketError("The socket's folder is not a folder of its own (a link, perhaps): " +
                      folder);
  if (st.st_uid != ::getuid())
    throw SocketError("The socket's folder belongs to another user: " + folder);
  // Mode 0755 has 055 in common with the mask and is set to 0700; 0700 has nothing in common and
  // is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    throw SocketError("chmod " + folder + ": " + std::strerror(errno));
}

}  // namespace parlorix
