/*
 * Turns the sessions folder into a sorted list of live servers. Each visible .json file is read as
 * a descriptor, checked by process id and, on request, by its socket, and deleted together with a
 * refused socket file when a check fails. Files that cannot be read are judged by the pid in their
 * name instead.
 */
#include "HubletTransport/SessionDirectory.hpp"

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/UnixSocket.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace hublet {

namespace {

// Signal 0 delivers nothing and only tests for the process. Just ESRCH counts as gone: EPERM means
// the process exists under another user, so its files stay.
bool processIsGone(std::int32_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void prune(const std::string& file, const SessionDescriptor& descriptor) {
  ::unlink(file.c_str());
  // Only a socket file nobody listens on is ours to remove.
  if (UnixSocket::probe(descriptor.socket) == UnixSocket::Probe::refused) {
    ::unlink(descriptor.socket.c_str());
  }
}

}  // namespace

std::vector<SessionDescriptor> SessionDirectory::list(bool probeSockets) const {
  std::string folder = paths_.sessions();
  // Names are gathered before any file is touched, because pruning deletes entries from the folder
  // being read. A folder that cannot be opened yields an empty list.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  std::vector<SessionDescriptor> kept;
  for (const auto& name : names) {
    if (!endsWith(name, ".json") || name.starts_with(".")) continue;
    std::string file = folder + "/" + name;
    auto descriptor = SessionDescriptor::read(file);
    if (descriptor) {
      if (processIsGone(descriptor->pid)) {
        Diagnostics::say([&] {
          return "pruning " + name + ": pid " + std::to_string(descriptor->pid) + " is gone";
        });
        prune(file, *descriptor);
        continue;
      }
      // Catches what the pid check cannot, such as a pid that now belongs to another process.
      if (probeSockets && UnixSocket::probe(descriptor->socket) != UnixSocket::Probe::listening) {
        Diagnostics::say(
            [&] { return "pruning " + name + ": nobody answers at " + descriptor->socket; });
        prune(file, *descriptor);
        continue;
      }
      kept.push_back(std::move(*descriptor));
      continue;
    }
    // An unreadable file is removed only when its name proves its process gone.
    std::string rest = name.substr(0, name.size() - 5);
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // The whole stem has to be a number: "412.json" gives 412, while "412a.json" stops at the "a"
    // and is left alone. Zero and negative values are excluded because kill() takes them as
    // process groups.
    if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size() && pid >= 1 &&
        processIsGone(pid)) {
      ::unlink(file.c_str());
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.started != b.started) return a.started < b.started;
    return a.pid < b.pid;
  });
  return kept;
}

}  // namespace hublet
